#pragma once

#include "common/Prompter.h"

#include <QList>
#include <QString>

namespace tulvex::test {

// Answers questions from a script and records every prompt it was shown.
// A prompt without a scripted answer is recorded as unexpected and answered
// with OK for notices and No (or Cancel) for questions.
class ScriptedPrompter : public Prompter {
public:
    struct Seen {
        PromptKind kind;
        QString caption;
        QString text;
    };

    void script(std::initializer_list<PromptAnswer> answers) { answers_.append(QList<PromptAnswer>(answers)); }

    PromptAnswer show(const Prompt& p) override
    {
        seen << Seen{p.kind, p.caption, p.text};
        if (!IsQuestion(p.kind))
            return PromptAnswer::Ok;
        if (answers_.isEmpty()) {
            ++unexpected;
            return p.kind == PromptKind::WarningYesNoCancel ? PromptAnswer::Cancel : PromptAnswer::No;
        }
        return answers_.takeFirst();
    }

    QStringList texts() const
    {
        QStringList t;
        for (const Seen& s : seen)
            t << s.text;
        return t;
    }
    int pending() const { return int(answers_.size()); }
    void clear()
    {
        seen.clear();
        answers_.clear();
        unexpected = 0;
    }

    QList<Seen> seen;
    int unexpected = 0;

private:
    QList<PromptAnswer> answers_;
};

} // namespace tulvex::test
