/*
 * Adapts the main window Form1 to the DizHost interface that the description load and save drive.
 * Each override reaches into one of Form1's controls or helpers, and the host keeps no state of
 * its own beyond the window reference, so a new host can be made for each command. Text passes
 * through it both ways: the editor is read as UTF-8 and turned into bytes, and bytes are turned
 * into display text before they reach the editor. File-pane calls take a row index into both
 * Form1's files() list and the list view's model, so the two are expected to hold the same rows.
 */
#include "shell/form1_diz_host.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>

#include "diz/editor_text.h"
#include "shell/form1.h"
#include "shell/panel.h"

namespace dirtally {

namespace {

// The explicit length keeps embedded NUL bytes instead of ending the string at the first one.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string Form1DizHost::editorTypedText() const {
    // The raw text keeps U+00A0 (byte 0xFF) that toPlainText() would turn
    // into a space; its paragraph breaks are U+2029.
    QString text = w_.Text1->document()->toRawText();
    // Both separators become '\n', so the typed text has one kind of line break; two paragraphs
    // "a" and "b" give "a\nb".
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text.toStdString();
}

std::string Form1DizHost::editorText() {
    // The save command checks this same typed text for unsavable characters before any of it
    // becomes bytes here.
    return editorTextBytes(editorTypedText());
}

void Form1DizHost::setEditorText(const std::string& bytes) {
    // The bytes are first turned into display text as UTF-8, which is then decoded for the editor.
    w_.setEditorPlainText(fromUtf8(editorDisplayText(bytes)));
}

void Form1DizHost::focusEditor() {
    w_.Text1->setFocus();
}

void Form1DizHost::focusFileListButton() {
    w_.Command2->setFocus();
}

void Form1DizHost::setSaveDizEnabled(bool enabled) {
    w_.setSaveDizEnabled(enabled);
}

void Form1DizHost::setSaveDizMenuEnabled(bool enabled) {
    w_.setSaveDizMenuEnabled(enabled);
}

void Form1DizHost::saveStarted() {
    w_.showSaveCaption();
}

void Form1DizHost::saveEnded() {
    w_.showSaveCaption();
    // The last archive's progress goes with the save, finished or aborted.
    w_.resetProgress();
}

void Form1DizHost::setSaveLockedControlsEnabled(bool enabled) {
    w_.Text1->setEnabled(enabled);
    w_.Command4->setEnabled(enabled);
    w_.Command5->setEnabled(enabled);
    w_.Command6->setEnabled(enabled);
    w_.File1->setEnabled(enabled);
    w_.setMenuEnabled(w_.options, enabled);
    w_.setFileMenuEnabled(enabled);
}

void Form1DizHost::setBusyPointer(bool busy) {
    if (busy) {
        // At most one override is pushed from here: when any override cursor is already active,
        // nothing is added.
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        // Pops the whole override stack, including overrides pushed elsewhere, so one call with
        // false restores the normal cursor after any number of busy calls.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

std::string Form1DizHost::fileFolder() {
    return w_.directory();
}

int Form1DizHost::fileCount() {
    return static_cast<int>(w_.files().size());
}

std::string Form1DizHost::fileName(int index) {
    // at() throws std::out_of_range for an index outside the list.
    return w_.files().at(static_cast<std::size_t>(index)).name;
}

bool Form1DizHost::isFileSelected(int index) {
    // A row the model does not hold gives an invalid index and reads as not selected.
    const QModelIndex item = w_.File1->model()->index(index, 0);
    return item.isValid() && w_.File1->selectionModel()->isSelected(item);
}

void Form1DizHost::setFileSelected(int index, bool selected) {
    const QModelIndex item = w_.File1->model()->index(index, 0);
    if (!item.isValid())
        return;
    // The highlight follows the work; it is not a user's click.
    w_.applyingHighlight_ = true;
    w_.File1->selectionModel()->select(
        item, selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    // Only a newly selected row is scrolled into view; a deselection leaves the view where it is.
    if (selected)
        w_.File1->scrollTo(item);
    w_.applyingHighlight_ = false;
}

void Form1DizHost::deselectAllFiles() {
    w_.applyingHighlight_ = true;
    w_.File1->selectionModel()->clearSelection();
    w_.applyingHighlight_ = false;
}

void Form1DizHost::setProgress(int completion) {
    // 0 is an archive done with: the panel is empty between archives and
    // operations rather than reading "0%".
    if (completion <= 0) {
        w_.resetProgress();
        return;
    }
    w_.SSPanel3->setRange(0, 100);
    // The range is set again on every call; a completion of 150 shows as 100.
    w_.SSPanel3->setValue(std::min(completion, 100));
}

void Form1DizHost::yield() {
    w_.yield();
}

void Form1DizHost::reportError(const Status& error) {
    // The error replaces whatever the status panel showed before.
    w_.SSPanel1->setText(fromUtf8(error.toString()));
}

}  // namespace dirtally
