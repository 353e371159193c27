#pragma once

// A sunken one-line panel: the status, logo and progress panels of Form1.
// A panel made with elide set shows a text too long for it cut at its end
// with "…", and the whole text on hover.

#include <QLabel>
#include <QResizeEvent>

namespace dirtally {

class Panel : public QLabel {
    Q_OBJECT
  public:
    explicit Panel(QWidget* parent = nullptr, bool elide = false) : QLabel(parent), elide_(elide) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setMargin(2);
        setTextFormat(Qt::PlainText);
    }

    // The whole text, however much of it is shown.
    void setText(const QString& text) {
        full_ = text;
        showText();
    }
    QString text() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        showText();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            showText();
    }

  private:
    void showText() {
        if (!elide_) {
            QLabel::setText(full_);
            return;
        }
        const int room = contentsRect().width() - 2 * margin() - 2 * indentWidth();
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
        QLabel::setText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }
    int indentWidth() const { return indent() > 0 ? indent() : 0; }

    QString full_;
    bool elide_;
};

}  // namespace dirtally
