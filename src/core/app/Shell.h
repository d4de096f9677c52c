#pragma once

#include "common/Prompter.h"
#include "send/SendChannel.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

namespace tulvex {

// Window caption: the title and the first four characters of the version ("Tulvex 6.7.").
QString MainCaption(const QString& title, const QString& versionText);
// Caption in server mode: the title, the whole version and the edition suffix.
QString ServerModeCaption(const QString& title, const QString& versionText, const QString& suffix);

// The news file: its first line is the marquee text; the remaining lines,
// joined without separators and with "<BR>" turned into line breaks, are its hint.
struct TipsText {
    QString text;
    QString hint;
    bool found = false;   // the file existed and could be read
};
TipsText ReadTipsFile(const QString& path);

// Fetches the tips page in the background (after 100 ms, one GET with a 3 s
// read timeout) and replaces the news file with the reply and a line end.
// Best effort: failures leave the file as it was. The file is replaced in one
// step, so a reader never sees half of it. Destroying the object abandons the
// fetch without waiting for it: the thread ends on its own (soon, as its
// request is cancelled) and no longer writes the file.
class TipsFetch {
public:
    TipsFetch(const QString& url, const QString& filePath);
    ~TipsFetch();
    TipsFetch(const TipsFetch&) = delete;
    TipsFetch& operator=(const TipsFetch&) = delete;
    // Waits until the fetch has ended (tests; the program never waits).
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The close query. Returns true when the window may close. With unsaved edits
// in the composer's editing mode it asks Yes/No/Cancel: Yes saves, No drops the
// modified flag, Cancel keeps the window.
bool CloseQuery(bool& isContentModified, bool editing, Prompter& prompter, const std::function<void()>& save);

// Asks, then empties the cache of uploaded news pictures (wx_pic).
bool ClearPictureLinkCache(const QSqlDatabase& db, Prompter& prompter);

// What the picture-and-file wizard needs from the composer and the member tree.
struct PictureWizardState {
    SendChannel channel = SendChannel::Personal; // the composer's channel
    int messageKind = -1;       // kind of the message shown: 3 picture, 4 file
    int imageType = -1;         // picture message's type entry: 2 wizard pictures
    bool recipientsEmpty = true;
    bool memberTreeEmpty = true;
};
// The warning that stops the wizard, or empty text when it may start.
QString PictureWizardCheck(const PictureWizardState& state);

// Whether a file named in a recipient's extra content may go to the desktop's
// default handler: only documents and pictures, judged by the type its name
// gives, and never a file with the run bit. Programs, scripts, launchers,
// archives and web pages are refused, whatever handler would take them.
bool MayOpenWithDesktop(const QString& path);

// The online upgrade program from settings ([shell] upgrade_program, relative
// to the data folder). Empty text with `problem` set when it cannot be started.
QString UpgradeProgram(const QString& configured, const QString& programFolder, QString* problem);

} // namespace tulvex
