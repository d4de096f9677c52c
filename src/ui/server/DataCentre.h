#pragma once

#include "ui/server/Browser.h"
#include "ui/server/EditData.h"
#include "ui/server/ImportCorpData.h"

namespace tulvex::ui {

class TfrmTemplateAdmin;

// "业务数据中心": the corp's prepared reply data (public, personal and event
// records) in the paged browser; new records are appended to the list, edits
// written back into their row, checked records deleted.
class TfrmZIZeviCentre : public TBrowserWindow {
    Q_OBJECT
public:
    explicit TfrmZIZeviCentre(Prompter& prompter, QWidget* parent = nullptr);

    void newData(int kind, const QString& caption);
    void editData();
    void deleteData();
    // "导入公共数据" / "导入个人数据" / "导入事件数据": the import window for that kind.
    void importData(int kind);
    // "图文模版管理": the article templates over this window; the lookups are
    // loaded again when it closes.
    void templateAdmin();
    TfrmTemplateAdmin* templateWindow() const { return templates_win_; }

    TfrmEditData* editor() const { return editor_; }
    TfrmImportCorpData* importWindow() const { return import_; }

protected:
    QTreeWidgetItem* makeRow(const server::Dataset& d, int rowNo) override;
    QStringList lookupSqls() const override;
    void takeLookups(const QList<server::Dataset>& answers) override;
    QString detailsCaption(QTreeWidgetItem* item) const override;

private:
    TfrmEditData* ensureEditor();
    // The editor's values into a row (all but the creation time and the key).
    void writeRow(QTreeWidgetItem* item);
    void checkRows(bool selectedOnly, bool on);

    LookupList members_;
    LookupList kinds_;
    LookupList agents_;
    LookupList templates_;
    TfrmEditData* editor_ = nullptr;
    TfrmImportCorpData* import_ = nullptr;
    TfrmTemplateAdmin* templates_win_ = nullptr;
};

} // namespace tulvex::ui
