#pragma once

// A sunken one-line panel: the status, logo and progress panels of Form1.

#include <QLabel>

namespace dirtally {

class Panel : public QLabel {
    Q_OBJECT
  public:
    explicit Panel(QWidget* parent = nullptr) : QLabel(parent) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setMargin(2);
        setTextFormat(Qt::PlainText);
    }
};

}  // namespace dirtally
