#pragma once

#include <QMainWindow>

class QLabel;
class QMdiArea;

namespace tulvex::ui {

// The main window: an MDI frame with the version in its status bar.
class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);

    QMdiArea* mdiArea() const { return mdi_; }

private:
    QMdiArea* mdi_;
    QLabel* versionStatus_;
};

} // namespace tulvex::ui
