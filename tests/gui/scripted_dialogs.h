#pragma once

// Dialogs answered from a script, for tests and benchmarks: each call takes
// the next prepared answer (or the default when none is left) and records
// what was asked.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace dirtally {

class ScriptedDialogs : public Dialogs {
  public:
    std::optional<std::string> chooseListFile(QWidget*, const std::string& startDir) override {
        chooserStarts.push_back(startDir);
        return take(listFiles, std::optional<std::string>{});
    }
    std::optional<bool> askYesNo(QWidget*, const std::string& text) override {
        questions.push_back(text);
        return take(answers, std::optional<bool>{false});
    }
    bool askOkCancel(QWidget*, const std::string& text) override {
        okCancelQuestions.push_back(text);
        return take(okCancelAnswers, false);
    }
    bool askReplaceCancel(QWidget*, const std::string& text) override {
        replaceQuestions.push_back(text);
        return take(replaceAnswers, false);
    }
    void showError(QWidget*, const std::string& text) override { errors.push_back(text); }
    std::optional<std::string> askTitle(QWidget*) override {
        ++titleRequests;
        if (onTitle)
            onTitle();
        return take(titles, std::optional<std::string>{});
    }

    std::deque<std::optional<std::string>> listFiles;  // chooser answers; nullopt = cancel
    std::deque<std::optional<bool>> answers;           // Yes / No; nullopt = Escape
    std::deque<bool> okCancelAnswers;                  // OK / Cancel answers
    std::deque<bool> replaceAnswers;                   // Replace / Cancel answers
    std::deque<std::optional<std::string>> titles;     // title answers; nullopt = Skip
    std::function<void()> onTitle;                     // runs while the title dialog "is up"

    std::vector<std::string> chooserStarts;
    std::vector<std::string> questions;
    std::vector<std::string> okCancelQuestions;
    std::vector<std::string> replaceQuestions;
    std::vector<std::string> errors;
    int titleRequests = 0;

  private:
    template <typename T, typename Q>
    static T take(Q& queue, T fallback) {
        if (queue.empty())
            return fallback;
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

}  // namespace dirtally
