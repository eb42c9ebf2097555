// The saved site list file: the input is written as the file and loaded, and
// every text of every record read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QString>

#include "app/SavedSiteList.h"

namespace {

// One private folder per process, removed at exit.
const std::string& listPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/dvr-fuzz-sites-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        static std::string dir = folder;
        std::atexit([] {
            std::remove((dir + "/sites").c_str());
            ::rmdir(dir.c_str());
        });
        return dir + "/sites";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    std::FILE* file = std::fopen(listPath().c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::abort();
    }
    std::fclose(file);

    app::SavedSiteList list;
    list.load(QString::fromStdString(listPath()));
    for (size_t i = 0; i < list.count(); ++i) {
        const app::SiteRecord& record = list.at(i);
        (void)record.port();
        (void)record.modelId();
        for (const auto field : {app::SiteRecord::Text::Name, app::SiteRecord::Text::Address,
                                 app::SiteRecord::Text::User, app::SiteRecord::Text::Password}) {
            (void)record.text(field).size();
        }
    }
    list.clear();
    return 0;
}
