#pragma once

#include "WeComSimulator.h"

#include "common/Settings.h"
#include "net/HttpTransport.h"

#include <memory>
#include <utility>

namespace tulvex::test {

// The WeCom simulator on a loopback port for as long as the fixture lives:
// started when it is made, stopped when it goes, after this thread's kept-alive
// connections are closed so that the simulator need not wait them out.
class SimulatorFixture : public wecomsim::WeComSimulator {
public:
    explicit SimulatorFixture(wecomsim::SimulatorOptions options = {}) : WeComSimulator(std::move(options)) { start(); }
    ~SimulatorFixture()
    {
        CloseConnectionsOfThisThread();
        stop();
    }

    // Forgets the calls and the fault rules of the tests before.
    void reset()
    {
        clearCalls();
        clearFailRules();
    }

    // The text of a settings.ini whose WeCom API, media host and image upload
    // address are the simulator, followed by `more` (further sections).
    QByteArray settingsIni(const QString& more = {}) const
    {
        return QStringLiteral("[wecom]\napi_base = %1\nmedia_host = %1\nimage_upload_url = %1/upload\n")
                   .arg(baseUrl())
                   .append(more)
                   .toUtf8();
    }
    // The same three addresses set in settings already loaded.
    void pointSettings(Settings& settings) const
    {
        settings.set(QStringLiteral("wecom/api_base"), baseUrl());
        settings.set(QStringLiteral("wecom/media_host"), baseUrl());
        settings.set(QStringLiteral("wecom/image_upload_url"), baseUrl() + QStringLiteral("/upload"));
    }
};

// The simulator serving this directory, its other options at their defaults.
inline std::unique_ptr<SimulatorFixture> SimulatorServing(wecomsim::Directory directory)
{
    wecomsim::SimulatorOptions options;
    options.directory = std::move(directory);
    return std::make_unique<SimulatorFixture>(std::move(options));
}

} // namespace tulvex::test
