#pragma once

#include <QDialog>

class QPlainTextEdit;
class QToolButton;

namespace tulvex::ui {

class TfrmPictureView;

// A read-only view of a details text (members, history rows): the text on the
// page colour, a close button and, for picture messages, a picture preview.
// Opened window-modal without a local event loop.
class TfrmDetailsView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDetailsView(QWidget* parent = nullptr);

    // Shows the text; `picture` (may be empty) is offered by the preview button.
    void showText(const QString& caption, const QString& text, const QString& picture = {});
    QString text() const;
    bool pictureButtonVisible() const;

private:
    QPlainTextEdit* text_;
    QToolButton* imagePrev_;
    QAction* imagePrevAction_ = nullptr;
    QString picture_;
    TfrmPictureView* viewer_ = nullptr;
};

} // namespace tulvex::ui
