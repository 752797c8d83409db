/*
 * Builds page addresses from one configurable folder and cuts addresses into parts.
 */
#include "app/WebSite.h"

#include <cstdlib>

#include "base/MakerAddresses.h"

std::string WebSiteFolder() {
    const char* configured = std::getenv("KORVALUNE_WEB_SITE");
    // An empty variable counts as unset.
    std::string folder = configured && *configured ? configured : "http://" KORVALUNE_MAKER_WEB_HOST "/support";
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string WebSitePage(const char* file) { return WebSiteFolder() + "/" + file; }

SplitUrl SplitUrl2(const std::string& url) {
    std::string rest = url.compare(0, 7, "http://") == 0 ? url.substr(7) : url;
    SplitUrl split;
    const size_t slash = rest.find('/');
    split.host = rest.substr(0, slash);
    if (slash == std::string::npos) return split;
    split.path = rest.substr(slash);
    split.file = split.path.substr(split.path.rfind('/') + 1);
    return split;
}
