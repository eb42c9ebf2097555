// Test main of the window tests: a QApplication on the offscreen platform,
// and a home and temporary folder of the run's own, so no test touches the
// user's files or sees another test process's snapshots. The platform has
// three screens: a desktop's (the primary), right of it the 800 x 500 points
// of a 1600 x 1000 screen scaled by two, and right of that a 1600 x 1000
// screen unscaled.

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char home[] = "/tmp/app-tests-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    const QString screens = QString::fromLocal8Bit(home) + "/screens.json";
    QFile config(screens);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1200},)"
                     R"( {"name": "scaled", "x": 1920, "y": 0, "width": 800, "height": 500},)"
                     R"( {"name": "laptop", "x": 2720, "y": 0, "width": 1600, "height": 1000}]})") < 0) {
        return 1;
    }
    config.close();
    // Headless, whatever the caller has.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit().constData(), 1);
    setenv("HOME", home, 1);
    const std::string tmp = std::string(home) + "/tmp";
    if (!QDir().mkpath(QString::fromStdString(tmp))) return 1;
    setenv("TMPDIR", tmp.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return result;
}
