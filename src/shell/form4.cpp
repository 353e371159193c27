#include "shell/form4.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dirtally {

Form4::Form4(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow) {
    // A window of its own rather than a child: the main window is disabled
    // while the dialog is up, and a disabled parent would disable it too.
    setObjectName("Form4");
    setWindowTitle("Title");
    setAttribute(Qt::WA_DeleteOnClose, false);

    Text1 = new QLineEdit(this);
    Text1->setObjectName("Text1");
    Text1->setMinimumWidth(320);
    Command2 = new QPushButton("&Skip", this);
    Command2->setObjectName("Command2");
    Command1 = new QPushButton("&Ok", this);
    Command1->setObjectName("Command1");
    // Enter belongs to the text box (it means Ok), not to a default button.
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Command2);
    buttons->addWidget(Command1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text1);
    layout->addLayout(buttons);

    setTabOrder(Text1, Command1);
    setTabOrder(Command1, Command2);

    connect(Command1, &QPushButton::clicked, this, &Form4::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form4::Command2_Click);
    connect(Text1, &QLineEdit::returnPressed, this, &Form4::Command1_Click);
    Text1->setFocus();
}

void Form4::Command1_Click() {
    if (answered_)
        return;
    typed_ = Text1->text().toStdString();
    finish();
}

void Form4::Command2_Click() {
    if (answered_)
        return;
    typed_.reset();
    finish();
}

void Form4::finish() {
    answered_ = true;
    if (mainWindow_)
        mainWindow_->setEnabled(true);
    hide();
}

void Form4::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Command1_Click();
        return;
    }
    QDialog::keyPressEvent(event);  // Escape ends in reject(): Skip
}

void Form4::reject() {
    Command2_Click();
}

void Form4::closeEvent(QCloseEvent* event) {
    // The close box counts as Skip, so the waiting run always goes on.
    Command2_Click();
    event->accept();
}

}  // namespace dirtally
