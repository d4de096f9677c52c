#pragma once

#include <QDialog>

namespace tulvex::ui {

// "系统参数配置": the server's system parameters (layout only; nothing is stored yet).
class TfrmSysConfig : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSysConfig(QWidget* parent = nullptr);
};

} // namespace tulvex::ui
