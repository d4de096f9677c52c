#pragma once

#include <QPointer>
#include <QWidget>

namespace tulvex::ui {

// The composer's login page (`TabSheet4`): a bar with "返回" over the area
// (`_LoginArea`) that takes the login part of the personal channel. It owns
// the part; a second part replaces the first.
class LoginArea : public QWidget {
    Q_OBJECT
public:
    explicit LoginArea(QWidget* parent);
    void setPart(QWidget* part);
    QWidget* part() const { return part_; }

signals:
    void backClicked();

private:
    QWidget* area_; // `_LoginArea`
    QPointer<QWidget> part_;
};

} // namespace tulvex::ui
