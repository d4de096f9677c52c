#pragma once

#include <QString>

namespace tulvex {

// How a question or a notice is shown: the icon and the buttons follow from it.
enum class PromptKind {
    Information,   // a completed action; OK
    Warning,       // an input check or a caution; OK
    Error,         // a failure; OK
    Question,      // a confirmation; Yes/No
    InformationQuestion, // an offer after a completed action; Yes/No with the information icon
    WarningQuestion,   // a confirmation of something that cannot be undone; Yes/No
    WarningYesNoCancel // Yes/No/Cancel with the warning icon
};

enum class PromptAnswer { Ok, Yes, No, Cancel };

// Kinds that ask (Yes/No or Yes/No/Cancel) rather than tell.
inline bool IsQuestion(PromptKind kind)
{
    return kind == PromptKind::Question || kind == PromptKind::InformationQuestion
           || kind == PromptKind::WarningQuestion || kind == PromptKind::WarningYesNoCancel;
}

struct Prompt {
    PromptKind kind = PromptKind::Information;
    QString text;
    QString caption;   // empty: "提示" ("错误" for PromptKind::Error with fatal = true)
    bool fatal = false;
};

// Core code asks the operator through this; windows implement it with message
// boxes, tests with scripted answers.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual PromptAnswer show(const Prompt& prompt) = 0;

    void inform(const QString& text) { show({PromptKind::Information, text, {}, false}); }
    void warn(const QString& text) { show({PromptKind::Warning, text, {}, false}); }
    void error(const QString& text) { show({PromptKind::Error, text, {}, false}); }
    void fatal(const QString& text) { show({PromptKind::Error, text, {}, true}); }
    bool ask(const QString& text) { return show({PromptKind::Question, text, {}, false}) == PromptAnswer::Yes; }
    bool askWarning(const QString& text)
    {
        return show({PromptKind::WarningQuestion, text, {}, false}) == PromptAnswer::Yes;
    }
    PromptAnswer askYesNoCancel(const QString& text)
    {
        return show({PromptKind::WarningYesNoCancel, text, {}, false});
    }
};

// The common captions of every box of the program.
inline QString CommonCaption() { return QStringLiteral("提示"); }
inline QString ErrorCaption() { return QStringLiteral("错误"); }

} // namespace tulvex
