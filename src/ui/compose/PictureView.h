#pragma once

#include <QDialog>

class QLabel;

namespace tulvex::ui {

// "图片预览": one picture, centred on black; Esc closes.
class TfrmPictureView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPictureView(QWidget* parent = nullptr);
    void setPicture(const QPixmap& picture);
    QPixmap picture() const;

private:
    QLabel* image_;
};

} // namespace tulvex::ui
