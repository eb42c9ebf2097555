// Test main of the window tests: a QApplication on the offscreen platform,
// and a home and temporary folder of the run's own, so no test touches the
// user's files or sees another test process's snapshots.

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // headless, whatever the caller has
    char home[] = "/tmp/app-tests-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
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
