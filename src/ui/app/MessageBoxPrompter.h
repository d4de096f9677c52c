#pragma once

#include "common/Prompter.h"

#include <QPointer>
#include <QWidget>

namespace tulvex::ui {

// Asks through message boxes: "提示" as the caption of notices and questions,
// "错误" for fatal errors; warning icon for input checks, error icon for
// failures, question icon for confirmations, information icon when done.
class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    PromptAnswer show(const Prompt& prompt) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace tulvex::ui
