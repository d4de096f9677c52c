/*
 * Holds, as constant data, the fifteen table definitions of the SQLite database and the rows of
 * its menu tree. Each of the two functions builds its list on the first call and hands out the
 * same list afterwards; neither touches a database itself. The lists are tied together by numbers:
 * jobschedule.DataTag defaults to 6820 and systemlogs.DataTag to 10030, and both are nm values of
 * menu rows. A number changed in one list must therefore be changed in the other too. The tables
 * have to exist before the rows can go into _MainMenu.
 */
#include "PeerSchema.h"

namespace tulvex::peer {

// The tables the client reads and writes, in SQLite form. Text columns compare
// without case, as the server's database does.
const QStringList& SchemaStatements()
{
    // Every statement says "if not exists", so running the list against an existing database
    // leaves its tables and rows alone; a column added here therefore does not appear in a table
    // that already exists. The pieces of one statement are adjacent literals that the compiler
    // joins, and only the comma after the last piece starts the next entry. Without that comma two
    // statements merge into one string. SQLite does not enforce the lengths, so nvarchar(32) also
    // stores 40 characters, and NOCASE folds ASCII letters only: 'Admin' equals 'ADMIN', but 'É'
    // differs from 'é'.
    static const QStringList list = {
        "create table if not exists Users(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " UserID nvarchar(32) not null default '' COLLATE NOCASE,\n"
        " UserName nvarchar(32) not null default '' COLLATE NOCASE,\n"
        " Password nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " Status int not null default 0,\n"
        " createtime datetime not null default (datetime('now','localtime')),\n"
        " isdel int not null default 0)",
        "create table if not exists UserPrivileges(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " uUsers int not null default 0,\n"
        " NM int not null default 0,\n"
        " enable bit not null default 0,\n"
        " isdel int not null default 0)",
        "create table if not exists _MainMenu(\n"
        " CodeID int not null default 0,\n"
        " NM int not null default 0,\n"
        " UpperNM int not null default -1,\n"
        " Caption nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " ImageIndex int not null default 0,\n"
        " StateImageIndex int not null default 0,\n"
        " IsShowNM bit not null default 0,\n"
        " Remark nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " IsDel int not null default 0,\n"
        " OrderID int not null default 0,\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)",
        "create table if not exists _parameter(\n"
        " NM int not null default 0,\n"
        " ParaValue nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)",
        "create table if not exists CorpData(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " isdel int not null default 0,\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " CreateTime int not null default 0,\n"
        " StartTime int not null default 0,\n"
        " ExpireTime int not null default 0,\n"
        " DataTag int not null default 0,\n"
        " Keyword nvarchar(24) not null default '' COLLATE NOCASE,\n"
        " AgentID int not null default 0,\n"
        " UserID nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " title nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " uTemplate int not null default 0,\n"
        " Content ntext not null default '' COLLATE NOCASE)",
        "create table if not exists wx_messages(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " isdel int not null default 0,\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " DataTag int not null default 0,\n"
        " CreateTime int not null default 0,\n"
        " MsgId nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " FromUserName nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " ToUserName nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " AgentID int not null default 0,\n"
        " Content ntext not null default '' COLLATE NOCASE,\n"
        " MsgType nvarchar(32) not null default '' COLLATE NOCASE,\n"
        " Id nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " XMLData ntext not null default '' COLLATE NOCASE)",
        "create table if not exists jobschedule(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " DataTag int not null default 6820,\n"
        " name nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " enable bit not null default 0,\n"
        " status int not null default 0,\n"
        " result nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " lasttime datetime,\n"
        " XMLData ntext not null default '' COLLATE NOCASE,\n"
        " isdel bit not null default 0)",
        "create table if not exists w_report(\n"
        " ReportId INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " ReportName nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " agentid int not null default 0,\n"
        " GroupIdSort int not null default 0,\n"
        " GroupId nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " FCateSort int not null default 0,\n"
        " FCategory nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " LinkUrl nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " ShowColumns int not null default 0,\n"
        " SqlType int not null default 0,\n"
        " SqlTitle nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " TxtSql ntext not null default '' COLLATE NOCASE,\n"
        " AuthType int not null default 0,\n"
        " Memo nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " Status bit not null default 1,\n"
        " CreateEmp nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " UpdateEmp nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " CreateDate datetime not null default (datetime('now','localtime')),\n"
        " UpdateDate datetime)",
        "create table if not exists w_reportdet(\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " ReportId int not null default 0,\n"
        " Sort int not null default 0,\n"
        " QueryTypeName nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " QueryName nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " QuerySql ntext not null default '' COLLATE NOCASE,\n"
        " DefaultValue nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " QueryCondition nvarchar(16) not null default '=' COLLATE NOCASE,\n"
        " IsEdit int not null default 1,\n"
        " IsMust int not null default 0,\n"
        " MustContent nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " UpdateDate datetime,\n"
        " UpdateEmp nvarchar(64) not null default '' COLLATE NOCASE)",
        "create table if not exists w_reportauth(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " reportid int not null default 0,\n"
        " userid nvarchar(64) not null default '' COLLATE NOCASE)",
        "create table if not exists wx_template(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " name nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " pic_url nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " url nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " isDescription bit not null default 0,\n"
        " Description nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " isdel int not null default 0)",
        "create table if not exists systemlogs(\n"
        " uniqid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        " createtime datetime not null default (datetime('now','localtime')),\n"
        " DataTag int not null default 10030,\n"
        " errcode nvarchar(32) not null default '0' COLLATE NOCASE,\n"
        " remark ntext not null default '' COLLATE NOCASE)",
        "create table if not exists wx_agentlist(\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " agentid int not null default 0,\n"
        " name nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " square_logo_url nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " round_logo_url nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " corpsecret nvarchar(800) default '' COLLATE NOCASE,\n"
        " access_token nvarchar(800) default '' COLLATE NOCASE,\n"
        " expires_in nvarchar(128) default '' COLLATE NOCASE,\n"
        " expires_starttime nvarchar(128) default '' COLLATE NOCASE,\n"
        " isdel int not null default 0,\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)",
        "create table if not exists wx_department(\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " id int not null default 0,\n"
        " name nvarchar(254) not null default '' COLLATE NOCASE,\n"
        " parentid int not null default 1,\n"
        " [order] int not null default 0,\n"
        " IsDel int not null default 0,\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)",
        "create table if not exists wx_userlist(\n"
        " corpid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " userid nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " name nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " department nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " position nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " mobile nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " gender int not null default 0,\n"
        " email nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " weixinid nvarchar(128) not null default '' COLLATE NOCASE,\n"
        " avatar nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " alias nvarchar(64) not null default '' COLLATE NOCASE,\n"
        " status int not null default 4,\n"
        " wxplugin_status int not null default 0,\n"
        " extattr nvarchar(800) not null default '' COLLATE NOCASE,\n"
        " rspdata nvarchar(1200) not null default '' COLLATE NOCASE,\n"
        " IsDel int not null default 0,\n"
        " Uniqid INTEGER PRIMARY KEY AUTOINCREMENT)",
    };
    // The order of the entries is free, because no table declares a foreign key:
    // w_reportdet.ReportId is a plain integer that SQLite does not check against w_report. Each
    // table has one INTEGER PRIMARY KEY AUTOINCREMENT column, which is SQLite's rowid under
    // another name, so last_insert_rowid() returns it after an insert and the number of a deleted
    // row is not handed out again. No other column is unique, so the schema accepts two Users rows
    // with the same UserID. Most columns are "not null" with a default: an insert may omit them
    // but may not write NULL.
    return list;
}

// Menu rows: the server node (10) with the server windows under it, and the kind
// trees the list windows filter by.
const QList<MenuRow>& SeedMenuRows()
{
    // The values of a row are codeId, nm, upperNm, caption and imageIndex, in that order. upperNm
    // is the nm of the parent row, and -1 marks a root, the same value _MainMenu.UpperNM defaults
    // to. Take 10030: its parent is 10000, whose upperNm is -1, so that tree has two levels, as
    // have the other four. codeId tells the five trees apart and is a separate number from nm:
    // rows 7800 to 7830 carry codeId 10, yet they do not hang under the node whose nm is 10, which
    // has codeId 5.
    static const QList<MenuRow> rows = {
        {5, 10, -1, QStringLiteral("企业自建服务器"), 46},
        {5, 8810, 10, QStringLiteral("业务数据中心"), 60},
        {5, 8830, 10, QStringLiteral("微信消息中心"), 61},
        {5, 8840, 10, QStringLiteral("微信通讯录"), 62},
        {5, 8850, 10, QStringLiteral("微信授权配置"), 63},
        {5, 8855, 10, QStringLiteral("业务报表管理"), 64},
        {5, 8856, 10, QStringLiteral("业务报表授权"), 65},
        {5, 8860, 10, QStringLiteral("参数配置"), 66},
        {5, 8870, 10, QStringLiteral("权限管理"), 67},
        {5, 8880, 10, QStringLiteral("作业计划"), 68},
        {5, 8890, 10, QStringLiteral("系统日志"), 69},
        {30, 6800, -1, QStringLiteral("作业类型"), 0},
        {30, 6810, 6800, QStringLiteral("内置标准作业"), 0},
        {30, 6820, 6800, QStringLiteral("自定义作业"), 0},
        {10, 7800, -1, QStringLiteral("数据类型"), 0},
        {10, 7810, 7800, QStringLiteral("公共数据"), 0},
        {10, 7820, 7800, QStringLiteral("个人数据"), 0},
        {10, 7830, 7800, QStringLiteral("事件数据"), 0},
        {20, 9800, -1, QStringLiteral("消息类型"), 0},
        {20, 9810, 9800, QStringLiteral("用户消息"), 0},
        {20, 9820, 9800, QStringLiteral("应用消息"), 0},
        {100, 10000, -1, QStringLiteral("日志类型"), 0},
        {100, 10020, 10000, QStringLiteral("作业日志"), 0},
        {100, 10030, 10000, QStringLiteral("系统日志"), 0},
    };
    // Each nm occurs once in the list and each parent stands before its children, so rows inserted
    // in this order never name a parent that is not there yet. Keep to both when adding a row:
    // _MainMenu has no unique index on NM and takes a duplicate without an error. A row has values
    // for five of the table's eleven columns; SQLite numbers Uniqid, and the other five have
    // defaults, such as 0 for IsDel and OrderID. The list is built once, even when two threads
    // call together, and the reference stays valid until the program ends.
    return rows;
}

} // namespace tulvex::peer
