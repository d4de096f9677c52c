#pragma once

class QString;
class QTableView;

namespace tulvex::ui {

class TfrmShowContentSMS;

// What the composer's panels ask of the form that assembles them: its busy
// panel, its debug pane, the preview of a message for a recipient, and the
// windows it owns.
class ComposerForm {
public:
    virtual void setBusy(const QString& caption) = 0;
    virtual void hideBusy() = 0;
    virtual bool busyShown() const = 0;
    virtual void debugLog(const QString& line) = 0;
    virtual bool debugShown() const = 0;

    virtual bool previewOn() const = 0;
    // Shows the message as the recipient in `row` of `view` receives it.
    virtual void personaliseForRow(QTableView* view, int row) = 0;
    // Turns preview mode on or off.
    virtual void PrevClick() = 0;
    // Ends preview mode when the current list is empty.
    virtual void CancelPrev() = 0;
    // Rows were selected in a list, or none is selected any more.
    virtual void rowsSelected(bool any) = 0;
    // Message, message list and recipient lists read again.
    virtual void RefreshSMSClick() = 0;
    virtual TfrmShowContentSMS* contentViewer() = 0;

protected:
    ~ComposerForm() = default;
};

} // namespace tulvex::ui
