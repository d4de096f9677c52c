#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace tulvex::ui {

// The composer's debug pane (`_PanelDebug`, hidden until Ctrl+Alt+I): the
// log memo `_errDebug` (request details, the network library's own words for
// failed requests) and any memos other parts add beside it.
class DebugPane : public QWidget {
    Q_OBJECT
public:
    explicit DebugPane(QWidget* parent);
    void log(const QString& line);
    // A memo of another part, shown beside the log.
    void addPart(QWidget* part);

private:
    QPlainTextEdit* errDebug_; // `_errDebug`
};

} // namespace tulvex::ui
