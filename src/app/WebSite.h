// Where the maker's web pages live: one folder on one host. The built-in folder is
// "http://www.korvalune.example/support"; KORVALUNE_WEB_SITE (an "http://host[:port]/folder"
// address) replaces it, so a test can serve the pages itself. Beside it, the maker's support
// mail link.
#pragma once

#include <string>

constexpr const char* kSupportMailLink = "mailto:support@korvalune.example";

// The folder's address without a trailing "/".
std::string WebSiteFolder();
// The address of a file of that folder: "manual.htm", "compare_choose_special.html", "ver.txt".
std::string WebSitePage(const char* file);

// An address cut into host, path and file name: "http://" dropped from the front, the host up to the
// first "/", the path from there on, the file name after the path's last "/".
struct SplitUrl {
    std::string host, path, file;
};
SplitUrl SplitUrl2(const std::string& url);
