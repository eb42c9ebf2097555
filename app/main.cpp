// dvr-client: the desktop client.
//   dvr-client [--demo] [--connect NAME] [--screenshots DIR]
//   --demo             also runs a simulated DVR on 127.0.0.1, offered as the
//                      site "Demo DVR" for this run only
//   --connect NAME     connects to the site of that name at start-up
//   --screenshots DIR  with --demo: connects to the demo DVR, writes the
//                      window with the live view (live-view.png), the
//                      recording calendar (calendar.png), the day grid
//                      (day-grid.png) and the window with the search view
//                      playing a recorded slot (search-view.png) into DIR,
//                      and quits
// Qt's own options (-platform, -style, -geometry, -display, -reverse ...) are
// taken as by every Qt program.
// SIGTERM and SIGINT quit through the same path as the Quit menu item.

#include <QApplication>
#include <QCommandLineParser>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "app/ChildWindow.h"
#include "app/DemoDvr.h"
#include "app/MainViews.h"
#include "app/RootWindowController.h"
#include "app/SavedSiteList.h"
#include "app/ScreenshotWalk.h"
#include "app/platform/Alerts.h"
#include "app/platform/ClientApi.h"
#include "app/platform/KeyHold.h"
#include "app/platform/MainQueue.h"
#include "basekit/logging/Log.h"

namespace {

int g_signalFds[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(g_signalFds[0], &byte, 1);  // async-signal-safe
    (void)ignored;
}

// Turns SIGTERM and SIGINT into a call of quit on the event loop.
bool WatchQuitSignals(QCoreApplication& app, std::function<void()> quit) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) return false;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [quit = std::move(quit)] {
        char bytes[16];
        while (read(g_signalFds[1], bytes, sizeof(bytes)) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

void PrintUsage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--demo] [--connect NAME] [--screenshots DIR]\n"
                 "  --demo             start the simulated demo DVR and list it as \"%s\"\n"
                 "  --connect NAME     connect to the saved site of that name at start-up\n"
                 "  --screenshots DIR  with --demo: write the README's screenshots into DIR and quit\n"
                 "  -h, --help         print this and quit\n"
                 "Qt's own options, such as -platform NAME, -style NAME or -reverse, are taken too.\n",
                 program, app::DemoDvr::kSiteName);
}

int Usage(const char* program) {
    PrintUsage(stderr, program);
    return 2;
}

struct Options {
    bool demo = false;
    std::optional<QString> connectTo;
    std::optional<QString> screenshots;
};

// The options QGuiApplication and QApplication take out of the arguments
// themselves (the X11 ones too), as their documentation lists them: known
// here, so that they pass the check below; QApplication then reads them.
struct QtOption {
    const char* name;
    bool hasValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"qmljsdebugger", true},
    {"display", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"name", true},
    {"visual", true},
    {"nograb", false},
    {"dograb", false},
    {"testability", false},
};

// The options, read before any window system is needed, so that a wrong one
// gets its usage without a display. Sets done when the program ends here,
// to its status: 0 after the usage asked for, 2 after a wrong argument.
Options ReadOptions(int argc, char** argv, std::optional<int>* done) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    // Qt's options are words after one dash ("-platform offscreen"), never
    // letters run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "print the usage and quit");
    const QCommandLineOption demo("demo", "start the demo DVR");
    const QCommandLineOption connect("connect", "connect to the saved site of that name", "NAME");
    const QCommandLineOption screenshots("screenshots", "write the README's screenshots", "DIR");
    parser.addOptions({help, demo, connect, screenshots});
    for (const QtOption& qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString(), qt.hasValue ? "VALUE" : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    Options options;
    if (!parser.parse(args)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], parser.errorText().toLocal8Bit().constData());
        *done = Usage(argv[0]);
        return options;
    }
    if (parser.isSet(help)) {
        PrintUsage(stdout, argv[0]);
        *done = 0;
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0],
                     parser.positionalArguments().first().toLocal8Bit().constData());
        *done = Usage(argv[0]);
        return options;
    }
    options.demo = parser.isSet(demo);
    if (parser.isSet(connect)) options.connectTo = parser.value(connect);
    if (parser.isSet(screenshots)) options.screenshots = parser.value(screenshots);
    if (options.screenshots && !options.demo) {
        std::fprintf(stderr, "%s: --screenshots needs --demo\n", argv[0]);
        *done = Usage(argv[0]);
        return options;
    }
    if (options.screenshots) options.connectTo = QString::fromLatin1(app::DemoDvr::kSiteName);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> done;
    const Options options = ReadOptions(argc, argv, &done);
    if (done) return *done;
    const bool demo = options.demo;
    const std::optional<QString>& connectTo = options.connectTo;
    const std::optional<QString>& screenshots = options.screenshots;
    QApplication app(argc, argv);
    // The window closes for the quit once a connected site has been let go;
    // the event loop ends then (quitReady), not with the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window reads a key held as one press and one release.
    const platform::KeyHoldFilter heldKeys;
    // A quit signal takes the Quit menu item's path once the window is up.
    QPointer<app::RootWindowController> window;
    if (!WatchQuitSignals(app, [&window] {
            if (window) {
                window->requestQuit();
            } else {
                QCoreApplication::quit();
            }
        })) {
        std::fprintf(stderr, "dvr-client: cannot watch the quit signals: %s\n", std::strerror(errno));
        return 1;
    }

    app::DemoDvr demoDvr;
    if (demo) {
        std::string error;
        bool started = false;
        try {
            started = demoDvr.start(&error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!started) {
            std::fprintf(stderr, "dvr-client: the demo DVR did not start: %s\n", error.c_str());
            return 1;
        }
        debugTrace("demo DVR on 127.0.0.1:%d as \"%s\"", demoDvr.site().port(), app::DemoDvr::kSiteName);
    }

    platform::OpenApiClient client;
    platform::QtMainQueue queue;
    platform::QtAlerts alerts;
    app::SavedSiteList sites;
    if (demo) sites.addRunOnly(demoDvr.site());
    int result = 0;
    {
        auto root = std::make_unique<app::RootWindowController>(platform::AppContext{client, queue, alerts},
                                                                app::MainViews(sites, app::SiteListFilePath()));
        window = root.get();
        // Alerts open centred on the window, and stay so while the window
        // manager places it at start-up.
        alerts.setWindow(root.get(), [](QWidget* box, QWidget* over) { app::ShowCentred(box, over); });
        QObject::connect(root.get(), &app::RootWindowController::quitReady, &app, &QCoreApplication::quit);
        root->start();
        root->show();
        if (connectTo && !root->connectSiteNamed(*connectTo)) {
            std::fprintf(stderr, "dvr-client: no site named \"%s\"\n", connectTo->toUtf8().constData());
        }
        int shotResult = 0;
        if (screenshots) {
            root->resize(1040, 745);
            auto* walk = new app::ScreenshotWalk(*root, *screenshots);  // the window's child
            QObject::connect(walk, &app::ScreenshotWalk::finished, &app, [&shotResult](int walked) {
                shotResult = walked;
                QCoreApplication::quit();
            });
            walk->start();
        }
        result = app.exec();
        if (screenshots && result == 0) result = shotResult;
        // The client stops before any window goes, so no client thread
        // outlives what it reports to.
        window = nullptr;
        root->shutDownClient();
        debugTrace("client stopped");
    }
    demoDvr.stop();
    return result;
}
