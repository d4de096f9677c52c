// Config.ini: the INI model, the ServerConfig keys and defaults, ServerPWD, the
// database test's connection strings; the service states, enabling rules and waits
// against the in-memory service manager.
#include "codecs/Gbk.h"
#include "common/AppContext.h"
#include "common/Error.h"
#include "server/ConfigIni.h"
#include "server/Services.h"

#include "FakeServiceController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace tulvex;
using namespace tulvex::server;
using tulvex::test::FakeServiceController;

// Tests the server's settings and its service control without touching a real configuration or an
// installed service. The settings half writes to an IniFile, mostly one held in memory, and reads
// it back through the typed readers, the password cipher and the connection string builder. The
// service half goes from states to texts and allowed actions, then to the systemd unit text, and
// last runs ServiceOperation on a scripted fake. Slots with a _data partner run once per row. They
// share the application settings, where one slot changes the key text and sets it again before it
// ends.
class TestServerConfig : public QObject {
    Q_OBJECT

private slots:
    void iniKeepsWhatItDoesNotKnow()
    {
        // The sample has what a rewrite could easily lose: comments, blank lines, blanks around
        // "=", a trailing blank and a key the program does not use.
        const QByteArray original = ToGbk(QStringLiteral("; 服务器配置\r\n[ServerConfig]\r\nServerName = 主机\\SQL \r\n"
                                                         "Extra=保留\r\n\r\n[Other]\r\nA=1\r\n; tail\r\n"));
        IniFile ini = IniFile::parse(original);
        // Section and key are found whatever their case, and the value comes back without the
        // blanks around it.
        QCOMPARE(ini.read("serverconfig", "SERVERNAME"), QStringLiteral("主机\\SQL"));
        QCOMPARE(ini.toBytes(), original);   // unchanged document, byte for byte

        // A changed line is written anew as "ServerName=新", without the old blanks around "=",
        // while its neighbours keep their bytes and places.
        ini.write("ServerConfig", "ServerName", "新");
        // A new key goes behind the last key of its section and before the blank line, so it does
        // not slip into the next section's space.
        ini.write("ServerConfig", "Database", "ZIZevi");
        ini.write("Other", "B", "2");
        // A section that does not exist yet is added at the end of the document, with a blank line
        // in front.
        ini.write("TLAgent", "IOCPServerIP", "10.0.0.1");
        const QString text = FromGbk(ini.toBytes());
        QCOMPARE(text, QStringLiteral("; 服务器配置\r\n[ServerConfig]\r\nServerName=新\r\nExtra=保留\r\nDatabase=ZIZevi\r\n\r\n"
                                      "[Other]\r\nA=1\r\nB=2\r\n; tail\r\n\r\n[TLAgent]\r\nIOCPServerIP=10.0.0.1\r\n"));
        // the bytes on disk are code page 936
        QVERIFY(ini.toBytes().contains(ToGbk(QStringLiteral("保留"))));
        // Encoding the same word as UTF-8 gives other bytes, so finding none of them shows that
        // the text was not written in the wrong encoding.
        QVERIFY(!ini.toBytes().contains(QStringLiteral("保留").toUtf8()));
        // A key with "=" in it would give the line a=b=x, from which nobody could tell where the
        // key ends, so the write is refused.
        QVERIFY_THROWS_EXCEPTION(Error, ini.write("ServerConfig", "a=b", "x"));
    }

    void iniFileRoundTripAndDefaults()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Config.ini");
        // Opening a path with no file behind it is not an error; it gives a document that can be
        // filled and saved, and existedOnOpen() tells the two cases apart.
        IniFile ini = IniFile::open(path);
        QVERIFY(!ini.existedOnOpen());
        WriteConfigDefaults(ini);
        ini.save();
        // Reading through a second object makes the values come from the saved file and not from
        // the memory of the first.
        IniFile again = IniFile::open(path);
        QVERIFY(again.existedOnOpen());
        const ServerConfig c = ReadServerConfig(again);
        QCOMPARE(c.connType, "0");
        QCOMPARE(c.validMode, "1");
        QCOMPARE(c.serverName, ".");
        QCOMPARE(c.serverId, "");
        QCOMPARE(c.serverPwd, "");
        QCOMPARE(c.dynamicPort, "1");
        QCOMPARE(c.serverPort, "1433");
        QCOMPARE(c.database, "ZIZevi");
        // The defaults leave these two keys out. The 8181 checked below is therefore supplied by
        // ReadServerConfig for a missing port, not read from the file.
        QVERIFY(!again.hasKey(ServerConfigSection, "PicStorePath"));
        QVERIFY(!again.hasKey(ServerConfigSection, "IOCPServerPort"));
        QCOMPARE(c.clientPort, 8181);
        // The fields are kept as text and turned into choices on demand: validMode "1" gives index
        // 1, connType "0" gives index 0 and dynamicPort "1" gives true.
        QCOMPARE(c.authIndex(), 1);
        QCOMPARE(c.providerIndex(), 0);
        QVERIFY(c.isDynamicPort());
    }

    // Only the text "1" selects index 1; anything else, "2" included, falls back to 0. A port has
    // to be digits throughout, otherwise 8181 is used, but "0" is digits and stays 0.
    void readingIndexesAndPorts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("port");
        QTest::newRow("one") << "1" << 1 << 1;
        QTest::newRow("zero") << "0" << 0 << 0;
        QTest::newRow("two") << "2" << 0 << 2;
        QTest::newRow("text") << "abc" << 0 << 8181;
        QTest::newRow("empty") << "" << 0 << 8181;
        QTest::newRow("signed") << "-5" << 0 << 8181;
        // The text is rejected as a whole; reading up to the blank would have given 81.
        QTest::newRow("blank inside") << "81 81" << 0 << 8181;
        QTest::newRow("port") << "9000" << 0 << 9000;
    }
    void readingIndexesAndPorts()
    {
        QFETCH(QString, value);
        QFETCH(int, index);
        QFETCH(int, port);
        IniFile ini;
        // One value goes into both index keys and both port keys, so the server and the companion
        // sections are held to the same reading rules.
        ini.write(ServerConfigSection, "ServerConnType", value);
        ini.write(ServerConfigSection, "ServerValidMode", value);
        ini.write(ServerConfigSection, "IOCPServerPort", value);
        ini.write("TLSyncContact", "IOCPServerPort", value);
        const ServerConfig c = ReadServerConfig(ini);
        QCOMPARE(c.providerIndex(), index);
        QCOMPARE(c.authIndex(), index);
        QCOMPARE(c.clientPort, port);
        QCOMPARE(ReadCompanionConfig(ini, "TLSyncContact").serverPort, port);
        // No address was written to this section, so this one is the reader's default.
        QCOMPARE(ReadCompanionConfig(ini, "TLSyncContact").serverIp, "127.0.0.1");
    }

    void companionWritesOnlyItsSection()
    {
        IniFile ini;
        WriteConfigDefaults(ini);
        // Taken before the companion is written: the bytes at the front must be the same
        // afterwards, which also means that the new section is placed behind the existing ones.
        const QByteArray before = ini.toBytes();
        // The address has blanks around it, and they are gone when it is read back.
        WriteCompanionConfig(ini, "TLSyncRefreshToken", {" 192.168.1.9 ", 9001});
        const CompanionConfig c = ReadCompanionConfig(ini, "TLSyncRefreshToken");
        QCOMPARE(c.serverIp, "192.168.1.9");
        QCOMPARE(c.serverPort, 9001);
        QVERIFY(ini.toBytes().startsWith(before));
        QCOMPARE(ReadServerConfig(ini).serverName, ".");
    }

    void serverConfigWriteTrimsAndKeepsPassword()
    {
        IniFile ini;
        // A password already in the file, to show whether the writes below replace it.
        ini.write(ServerConfigSection, "ServerPWD", "00aa");
        ServerConfig c;
        c.connType = "1";
        c.validMode = "0";
        c.serverName = "  db\\inst ";
        c.serverId = " sa ";
        // The config holds the password in its stored form: the last check finds the text
        // unchanged in the file, so WriteServerConfig does not encipher it. A caller has to do
        // that first.
        c.serverPwd = "ffff";
        c.dynamicPort = "0";
        c.serverPort = " 1500 ";
        c.database = " Z ";
        c.picStorePath = " /srv/pic ";
        c.clientPort = 8200;
        // With false the stored ServerPWD stays as it was although c.serverPwd holds something
        // else; the remaining fields are written all the same.
        WriteServerConfig(ini, c, false);
        QCOMPARE(ini.read(ServerConfigSection, "ServerPWD"), "00aa");
        QCOMPARE(ini.read(ServerConfigSection, "ServerName"), "db\\inst");
        QCOMPARE(ini.read(ServerConfigSection, "ServerID"), "sa");
        QCOMPARE(ini.read(ServerConfigSection, "ServerPort"), "1500");
        QCOMPARE(ini.read(ServerConfigSection, "PicStorePath"), "/srv/pic");
        QCOMPARE(ini.read(ServerConfigSection, "IOCPServerPort"), "8200");
        WriteServerConfig(ini, c, true);
        QCOMPARE(ini.read(ServerConfigSection, "ServerPWD"), "ffff");
    }

    // The rows vary the login as well as the password, because the login is an input of both
    // directions and the same one has to be given to get the password back.
    void serverPasswordRoundTrip_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "sa" << "secret";
        QTest::newRow("chinese") << "管理员" << "密码;'\"x";
        QTest::newRow("long") << "user_01" << QString(60, QLatin1Char('p'));
        QTest::newRow("empty password") << "sa" << "";
    }
    void serverPasswordRoundTrip()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        // The same input twice, so that the two results can be compared with each other.
        const QString a = EncipherConfigPassword(login, password);
        const QString b = EncipherConfigPassword(login, password);
        QCOMPARE(a, a.toLower());
        // Hex digits are plain ASCII, so the stored text is the same bytes in code page 936 and
        // needs no escaping in the INI file.
        QVERIFY(QRegularExpression("^[0-9a-f]+$").match(a).hasMatch());
        QVERIFY(a != b);   // the random prefix
        // Both texts lead back to the password though they differ, so what is random in them need
        // not be stored anywhere else.
        QCOMPARE(DecipherConfigPassword(login, a), password);
        QCOMPARE(DecipherConfigPassword(login, b), password);
        // another key text gives something else, never the password
        QVERIFY(password.isEmpty() || DecipherConfigPassword(login, a, "OtherKey") != password);
    }

    void serverPasswordErrors()
    {
        // No stored password means an empty one and is not an error; a text that is not hex is.
        QCOMPARE(DecipherConfigPassword("sa", ""), QString());
        QVERIFY_THROWS_EXCEPTION(Error, DecipherConfigPassword("sa", "zz12"));
        QVERIFY_THROWS_EXCEPTION(Error, DecipherConfigPassword("sa", "密码"));
        // the key text comes from the settings
        const QString withDefault = EncipherConfigPassword("sa", "pw");
        // withDefault had to be made before this line, while the earlier key text was in force, or
        // it would be a text of the new key.
        App().settings.set("server/built_in_key_text", "AnotherK");
        QVERIFY(DecipherConfigPassword("sa", withDefault) != "pw");
        // Enciphering and deciphering take the key text from the same setting, so a pair made
        // after the change still fits together.
        QCOMPARE(DecipherConfigPassword("sa", EncipherConfigPassword("sa", "pw")), "pw");
        // The settings outlive this slot, so the key text is set again for whatever runs later. If
        // BuiltInKeyText() returns the override itself, an empty string is stored instead of it.
        App().settings.set("server/built_in_key_text", BuiltInKeyText() == "AnotherK" ? QString() : BuiltInKeyText());
    }

    void connectionStrings_data()
    {
        // provider and auth are the indexes that ServerConfig gives: provider 1 is SQLNCLI.1 and 0
        // is SQLOLEDB.1, auth 1 is the Windows login and 0 the SQL login.
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("auth");
        QTest::addColumn<bool>("dynamic");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("quote");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("withArguments");
        // Without a fixed port the login and the password are part of the string, and nothing has
        // to be passed when opening.
        QTest::newRow("sql login, dynamic")
            << 0 << 0 << true << "pw" << true
            << "Provider=SQLOLEDB.1;App=Tulvex Connection Test;Password=pw;Persist Security Info=True;User ID=sa;Data Source=db\\x"
            << false;
        // With a fixed port the data source ends in ",1500", and user and password leave the
        // string. They come back in openUserId and openPassword, so the caller must pass them when
        // opening.
        QTest::newRow("sql login, fixed port")
            << 1 << 0 << false << "pw" << true
            << "Provider=SQLNCLI.1;App=Tulvex Connection Test;Persist Security Info=False;Data Source=db\\x,1500" << true;
        // A Windows login uses neither the user nor the password, though both are passed in;
        // neither may show up in the string.
        QTest::newRow("windows, dynamic")
            << 0 << 1 << true << "pw" << true
            << "Provider=SQLOLEDB.1;App=Tulvex Connection Test;Integrated Security=SSPI;Persist Security Info=False;Data Source=db\\x"
            << false;
        // The port passed in is 1500 as in the other rows, yet the string has 1433: the setting
        // does not count for this kind of login.
        QTest::newRow("windows, fixed port is always 1433")
            << 1 << 1 << false << "pw" << true
            << "Provider=SQLNCLI.1;App=Tulvex Connection Test;Integrated Security=SSPI;Persist Security Info=False;Data Source=db\\x,1433"
            << false;
        // A semicolon would end the value, so the password is put in double quotes and a double
        // quote inside is doubled: a;b"c becomes "a;b""c".
        QTest::newRow("semicolon quoted")
            << 0 << 0 << true << "a;b\"c" << true
            << "Provider=SQLOLEDB.1;App=Tulvex Connection Test;Password=\"a;b\"\"c\";Persist Security Info=True;User ID=sa;Data Source=db\\x"
            << false;
        // A single quote also calls for double quotes around the value, but is itself not doubled.
        QTest::newRow("quote quoted")
            << 0 << 0 << true << "it's" << true
            << "Provider=SQLOLEDB.1;App=Tulvex Connection Test;Password=\"it's\";Persist Security Info=True;User ID=sa;Data Source=db\\x"
            << false;
        // With quote set to false the password goes in as it is, so the semicolon stands bare
        // between a and b.
        QTest::newRow("plain form pastes")
            << 0 << 0 << true << "a;b" << false
            << "Provider=SQLOLEDB.1;App=Tulvex Connection Test;Password=a;b;Persist Security Info=True;User ID=sa;Data Source=db\\x"
            << false;
    }
    void connectionStrings()
    {
        QFETCH(int, provider);
        QFETCH(int, auth);
        QFETCH(bool, dynamic);
        QFETCH(QString, password);
        QFETCH(bool, quote);
        QFETCH(QString, expected);
        QFETCH(bool, withArguments);
        const DbTestConnection c = BuildDbTestConnection(provider, auth, dynamic, "db\\x", "sa", password, "1500", quote);
        QCOMPARE(c.connectionString, expected);
        QCOMPARE(c.provider, provider == 1 ? QString("SQLNCLI.1") : QString("SQLOLEDB.1"));
        QCOMPARE(c.openWithArguments, withArguments);
        // In the other cases the two fields are left unchecked, since the string already carries
        // what is needed.
        if (withArguments) {
            QCOMPARE(c.openUserId, "sa");
            QCOMPARE(c.openPassword, password);
        }
        QVERIFY(!c.connectionString.contains("Initial Catalog"));   // the test names no database
    }

    // ---------------------------------------------------------------- services

    void statusTextsAndRules_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("enabled");   // install/start/stop/restart as 0/1
        // Start is the action for every state but two: a running service can be stopped or
        // restarted, and one that is not installed can only be installed. The pending states and
        // an unreachable manager allow a start as well.
        QTest::newRow("stopped") << int(ServiceState::Stopped) << "已停止" << "0100";
        QTest::newRow("start pending") << int(ServiceState::StartPending) << "启动中" << "0100";
        QTest::newRow("stop pending") << int(ServiceState::StopPending) << "停止中" << "0100";
        QTest::newRow("running") << int(ServiceState::Running) << "已启动" << "0011";
        QTest::newRow("continue pending") << int(ServiceState::ContinuePending) << "重启中" << "0100";
        QTest::newRow("pause pending") << int(ServiceState::PausePending) << "暂停中" << "0100";
        QTest::newRow("paused") << int(ServiceState::Paused) << "已暂停" << "0100";
        QTest::newRow("other") << int(ServiceState::Other) << "未知" << "0100";
        QTest::newRow("not installed") << int(ServiceState::NotInstalled) << "未安装" << "1000";
        QTest::newRow("manager") << int(ServiceState::ManagerUnavailable) << "异常" << "0100";
    }
    void statusTextsAndRules()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QString, enabled);
        QCOMPARE(ServiceStatusText(ServiceState(state)), text);
        // The rules work from the displayed text, not from the state, so rewording a text in
        // ServiceStatusText also changes which actions are allowed.
        const ServiceActions a = EnabledActions(true, text);
        QCOMPARE(QString("%1%2%3%4").arg(int(a.install)).arg(int(a.start)).arg(int(a.stop)).arg(int(a.restart)), enabled);
        // With false as the first argument nothing is enabled, whatever the text says.
        const ServiceActions none = EnabledActions(false, text);
        QVERIFY(!none.install && !none.start && !none.stop && !none.restart);
    }

    void systemdStates_data()
    {
        QTest::addColumn<QString>("load");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("state");
        // "not-found" decides by itself; the "inactive" beside it would otherwise have read as
        // Stopped.
        QTest::newRow("missing") << "not-found" << "inactive" << int(ServiceState::NotInstalled);
        QTest::newRow("active") << "loaded" << "active" << int(ServiceState::Running);
        QTest::newRow("activating") << "loaded" << "activating" << int(ServiceState::StartPending);
        QTest::newRow("deactivating") << "loaded" << "deactivating" << int(ServiceState::StopPending);
        // A failed unit counts as stopped, which leaves it open to a new start.
        QTest::newRow("failed") << "loaded" << "failed" << int(ServiceState::Stopped);
        QTest::newRow("inactive") << "loaded" << "inactive" << int(ServiceState::Stopped);
        QTest::newRow("reloading") << "loaded" << "reloading" << int(ServiceState::ContinuePending);
        // An active state outside the known ones gives Other and not a guess at the nearest.
        QTest::newRow("strange") << "loaded" << "maintenance" << int(ServiceState::Other);
    }
    void systemdStates()
    {
        QFETCH(QString, load);
        QFETCH(QString, active);
        QFETCH(int, state);
        // The third argument is "dead" in every row, the active one included, so the results here
        // come from the first two.
        QCOMPARE(int(SystemdServiceController::StateFrom(load, active, "dead")), state);
    }

    // The lines install writes for a program path, by systemd's rules: the folder bare (systemd
    // takes the rest of the line, quotes and all), the program as one double-quoted word,
    // "%" doubled everywhere (specifiers), "$" left alone in the program path.
    void systemdUnitLines_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");   // empty: the path is refused
        QTest::addColumn<QString>("execStart");
        QTest::newRow("plain") << "/opt/tl/DUZidava.exe" << "WorkingDirectory=/opt/tl"
                               << "ExecStart=\"/opt/tl/DUZidava.exe\"";
        QTest::newRow("space") << "/opt/tl srv/DUZidava.exe" << "WorkingDirectory=/opt/tl srv"
                               << "ExecStart=\"/opt/tl srv/DUZidava.exe\"";
        QTest::newRow("percent and dollar") << "/srv/100% $HOME/TLAgent.exe" << "WorkingDirectory=/srv/100%% $HOME"
                                            << "ExecStart=\"/srv/100%% $HOME/TLAgent.exe\"";
        QTest::newRow("chinese") << "/srv/服务 端/TLAgent.exe" << "WorkingDirectory=/srv/服务 端"
                                 << "ExecStart=\"/srv/服务 端/TLAgent.exe\"";
        // The path is cleaned before it is written: "/opt/./tl/../tl" becomes "/opt/tl" in both
        // lines.
        QTest::newRow("relative parts") << "/opt/./tl/../tl/DUZidava.exe" << "WorkingDirectory=/opt/tl"
                                        << "ExecStart=\"/opt/tl/DUZidava.exe\"";
        QTest::newRow("double quote") << "/opt/a\"b/x.exe" << "" << "";
        QTest::newRow("single quote") << "/opt/a'b/x.exe" << "" << "";
        QTest::newRow("backslash") << "/opt/a\\b/x.exe" << "" << "";
        // A line break would end the setting and make the rest of the path a line of its own in
        // the unit.
        QTest::newRow("line break") << "/opt/a\nb/x.exe" << "" << "";
        // The folder is written without quotes, so a blank at its end could not be told from the
        // end of the line. A blank in the middle is fine, as the "space" row shows.
        QTest::newRow("folder ends in a space") << "/opt/a /x.exe" << "" << "";
    }
    void systemdUnitLines()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        QFETCH(QString, execStart);
        const QString unit = SystemdServiceController::UnitText(program, "DUZidava");
        // A refused path gives an empty unit, not a partial one, and there is nothing further to
        // compare.
        if (workingDirectory.isEmpty()) {
            QCOMPARE(unit, QString());
            return;
        }
        QCOMPARE(unit, "[Unit]\nDescription=DUZidava\nAfter=network.target\n\n"
                       "[Service]\nType=simple\n" + workingDirectory + "\n" + execStart + "\nRestart=no\n\n"
                       "[Install]\nWantedBy=multi-user.target\n");
        // The description is made fit for one line as well: "%" is doubled and the line break
        // becomes a blank, so the X cannot start a line of its own.
        QVERIFY(SystemdServiceController::UnitText(program, "50% 服务\nX").contains("\nDescription=50%% 服务 X\n"));
    }

    // The unit install writes is loaded by systemd's own checker when it is installed: the
    // program must be found where ExecStart names it, and every setting must parse.
    void systemdAnalyzeAcceptsTheUnit_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "tl";
        QTest::newRow("space") << "tl srv";
        QTest::newRow("percent, dollar, chinese") << "100% $HOME 服务";
    }
    void systemdAnalyzeAcceptsTheUnit()
    {
        QFETCH(QString, folder);
        const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QTemporaryDir dir;
        // Both folders must exist beforehand: one receives the unit, the other holds the program
        // that the unit names.
        QVERIFY(QDir(dir.path()).mkpath("units") && QDir(dir.path()).mkpath(folder));
        const QString program = dir.filePath(folder + "/TLAgent.exe");
        QFile exe(program);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("#!/bin/sh\nexit 0\n");
        exe.close();
        // The checker wants a program that can be run, so the file needs the execute permission as
        // well as its name.
        QVERIFY(exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));

        // Gives the checker's exit code, or -1 if it did not finish within 30 seconds or crashed,
        // so that neither passes for the 0 of an accepted unit.
        auto verify = [&](const QString& unitFile, QString* output) {
            QProcess p;
            // The complaints go to the error channel; merging puts them into the output that is
            // searched below.
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(analyze, {"verify", "--man=no", unitFile});
            if (!p.waitForFinished(30000))
                return -1;
            *output = QString::fromUtf8(p.readAll());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        // The file as install writes it (systemctl stands in as /bin/true: nothing is enabled).
        SystemdServiceController::Options o;
        o.systemctl = QStandardPaths::findExecutable("true");
        o.unitDir = dir.filePath("units");
        QCOMPARE(SystemdServiceController(o).install(program, "TL_Agent", "TLAgent"), InstallResult::Installed);
        const QString unitFile = dir.filePath("units/TL_Agent.service");
        QString output;
        QCOMPARE(verify(unitFile, &output), 0);
        // A warning can come with exit code 0, so the output must not mention this unit either.
        // Only its name is looked for, because the checker may also report on other units of the
        // machine.
        QVERIFY2(!output.contains("TL_Agent.service"), qPrintable(output));

        // The checker is not lenient here: a quoted folder, or the program split at a space,
        // is refused.
        QFile f(unitFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString good = QString::fromUtf8(f.readAll());
        f.close();
        const QString folderLine = "WorkingDirectory=" + QFileInfo(program).absolutePath().replace("%", "%%");
        const QString execLine = "ExecStart=\"" + QFileInfo(program).absoluteFilePath().replace("%", "%%") + "\"";
        // This guards the replacements below: if a line were not found, replace() would change
        // nothing and the "broken" unit would be the good one.
        QVERIFY(good.contains(folderLine + "\n") && good.contains(execLine + "\n"));
        // 17 is the length of "WorkingDirectory=", so mid() leaves the bare folder, which is then
        // put in quotes.
        QStringList broken{QString(good).replace(folderLine, "WorkingDirectory=\"" + folderLine.mid(17) + "\"")};
        // 11 is the length of ExecStart= and the opening quote, and chopped(1) takes off the
        // closing one. It needs a folder with a blank: without one, the unquoted program is still
        // a single word and the unit would be valid.
        if (folder.contains(' '))
            broken << QString(good).replace(execLine, "ExecStart=" + execLine.mid(11).chopped(1));
        for (const QString& text : broken) {
            // The broken text replaces the good one under the same file name, so the content is
            // the only difference between the runs.
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text.toUtf8());
            f.close();
            QVERIFY2(verify(unitFile, &output) != 0, qPrintable(text));
        }
    }

    void systemdInstallRefusesAPathItCannotWrite()
    {
        QTemporaryDir dir;
        SystemdServiceController::Options o;
        o.systemctl = QStandardPaths::findExecutable("true");
        o.unitDir = dir.path();
        QCOMPARE(SystemdServiceController(o).install("/opt/a\"b/TLAgent.exe", "TL_Agent", "TLAgent"),
                 InstallResult::Failed);
        // The refusal has to come before anything is written; a leftover or empty unit file would
        // be found here.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void serviceTable()
    {
        // The entries are picked by position, so their order is part of what is checked. The
        // service name and the program's name differ, as with TL_Server and DUZidava.exe, and
        // neither can be derived from the other.
        const auto& s = ServerServices();
        QCOMPARE(s.size(), 4);
        QCOMPARE(s[0].caption, "企业自建服务器");
        QCOMPARE(s[0].name, "TL_Server");
        QCOMPARE(s[0].program, "DUZidava.exe");
        QCOMPARE(s[0].section, "DUZidava");
        QCOMPARE(s[3].name, "TL_Agent");
        QCOMPARE(s[3].section, "TLAgent");
    }

    void waits_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("initial");
        // The states the fake goes through after the request. The last one stays, so a script that
        // ends in a pending state never settles.
        QTest::addColumn<QList<int>>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("finalState");
        using K = ServiceOperation::Kind;
        using S = ServiceState;
        QTest::newRow("start reaches running") << int(K::Start) << int(S::Stopped)
                                               << QList<int>{int(S::StartPending), int(S::StartPending), int(S::Running)}
                                               << true << false << false << int(S::Running);
        // Falling back to Stopped after StartPending ends the wait at once as a failure, not as a
        // timeout.
        QTest::newRow("start stops during start-up") << int(K::Start) << int(S::Stopped)
                                                     << QList<int>{int(S::StartPending), int(S::Stopped)} << false << false
                                                     << false << int(S::Stopped);
        QTest::newRow("start never settles") << int(K::Start) << int(S::Stopped) << QList<int>{int(S::StartPending)}
                                             << false << false << true << int(S::StartPending);
        // Starting what already runs is refused before anything is asked of the service, and the
        // state stays as it was.
        QTest::newRow("start of a running service refused") << int(K::Start) << int(S::Running) << QList<int>{}
                                                             << false << true << false << int(S::Running);
        QTest::newRow("stop reaches stopped") << int(K::Stop) << int(S::Running)
                                              << QList<int>{int(S::StopPending), int(S::Stopped)} << true << false << false
                                              << int(S::Stopped);
        QTest::newRow("stop of a stopped service") << int(K::Stop) << int(S::Stopped) << QList<int>{} << false << true
                                                   << false << int(S::Stopped);
        QTest::newRow("stop hangs") << int(K::Stop) << int(S::Running) << QList<int>{int(S::StopPending)} << false
                                    << false << true << int(S::StopPending);
        QTest::newRow("restart") << int(K::Restart) << int(S::Running) << QList<int>{} << true << false << false
                                 << int(S::Running);
    }
    void waits()
    {
        QFETCH(int, kind);
        QFETCH(int, initial);
        QFETCH(QList<int>, script);
        QFETCH(bool, ok);
        QFETCH(bool, refused);
        QFETCH(bool, timedOut);
        QFETCH(int, finalState);
        FakeServiceController fake;
        fake.setState("TL_Agent", ServiceState(initial));
        QList<ServiceState> states;
        for (int s : script)
            states << ServiceState(s);
        // An empty list leaves the fake to its own behaviour, which is what the restart row relies
        // on to end up running.
        if (!states.isEmpty()) {
            if (ServiceOperation::Kind(kind) == ServiceOperation::Kind::Stop)
                fake.scriptStop("TL_Agent", states);
            else
                fake.scriptStart("TL_Agent", states);
        }
        // The last value is the limit of the wait in milliseconds, which the elapsed time is held
        // against below; it is kept small so that the two hanging rows end quickly.
        ServiceOperation::Times t{5, 5, 5, 400};
        ServiceOperation op(fake, ServiceOperation::Kind(kind), "TL_Agent", t);
        // The spies have to be in place before begin(), because a refusal may be reported during
        // that very call.
        QSignalSpy done(&op, &ServiceOperation::finished);
        QSignalSpy stopped(&op, &ServiceOperation::stopped);
        QElapsedTimer clock;
        clock.start();
        op.begin();
        QVERIFY(op.isRunning() || refused);
        // The operation moves on through the event loop, which this macro keeps running. 3000 ms
        // is well above the 400 of the operation, so a timeout of its own is reported first.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 3000);
        QVERIFY(!op.isRunning());
        // finished() carries success, refusal and timeout in this order. At most one of them is
        // true in any row; a failed start leaves all three false.
        QCOMPARE(done[0][0].toBool(), ok);
        QCOMPARE(done[0][1].toBool(), refused);
        QCOMPARE(done[0][2].toBool(), timedOut);
        QCOMPARE(int(fake.query("TL_Agent")), finalState);
        // A timeout must not come early; 390 instead of 400 allows for the coarseness of timers.
        if (timedOut)
            QVERIFY(clock.elapsed() >= 390);
        // stopped() marks the halfway point of a restart and comes once. The recorded calls show
        // the order: the start is asked for after the stop.
        if (ServiceOperation::Kind(kind) == ServiceOperation::Kind::Restart) {
            QCOMPARE(stopped.size(), 1);
            QCOMPARE(fake.calls, QStringList({"stop:TL_Agent", "start:TL_Agent"}));
        }
    }

    void fakeInstallAndManager()
    {
        FakeServiceController fake;
        QCOMPARE(fake.query("TL_Server"), ServiceState::NotInstalled);
        // Installing does not start the service: it is found stopped afterwards, and a second
        // install under the same name fails.
        QCOMPARE(fake.install("/d/DUZidava.exe", "TL_Server", "DUZidava"), InstallResult::Installed);
        QCOMPARE(fake.query("TL_Server"), ServiceState::Stopped);
        QCOMPARE(fake.install("/d/DUZidava.exe", "TL_Server", "DUZidava"), InstallResult::Failed);
        // The manager's absence outweighs what is known about a service: TL_Server was Stopped a
        // moment ago. The install below uses a name not taken yet, so its result cannot come from
        // the duplicate rule.
        fake.managerAvailable = false;
        QCOMPARE(fake.query("TL_Server"), ServiceState::ManagerUnavailable);
        QCOMPARE(fake.install("/d/x", "TL_Agent", "TLAgent"), InstallResult::ManagerUnavailable);
    }
};

// Gives the run an application object without a GUI, so the suite also works on a machine with no
// display.
QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_server_config.moc"
