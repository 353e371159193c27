#pragma once

// The title dialog: one line of text heading a run's part of the list.
// Modeless; Ok (or Enter) keeps the typed text, Skip (or Escape, or the close
// box) keeps none. Either way it enables the main window it was opened over
// before it closes, which is what the list run waits for.

#include <QDialog>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace dirtally {

class Form4 : public QDialog {
    Q_OBJECT
  public:
    explicit Form4(QWidget* mainWindow);

    // What the dialog left: the text of Ok, nullopt after Skip or while open.
    const std::optional<std::string>& typed() const { return typed_; }
    bool finishedAnswer() const { return answered_; }

    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;  // "&Ok"
    QPushButton* Command2 = nullptr;  // "&Skip"

    void Command1_Click();
    void Command2_Click();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void finish();

    QWidget* mainWindow_;
    std::optional<std::string> typed_;
    bool answered_ = false;
};

}  // namespace dirtally
