// Where the maker's web pages live: one folder on one host. The built-in folder is the support
// folder of the maker's web host (base/MakerAddresses.h); KORVALUNE_WEB_SITE (an
// "http://host[:port]/folder" address) replaces it, so a test can serve the pages itself. Every
// link to a page of the maker takes its address from here. Beside it, the maker's support mail
// link.
#pragma once

#include <string>

#include "base/MakerAddresses.h"

constexpr const char* kSupportMailLink = "mailto:" KORVALUNE_MAKER_SUPPORT_ADDRESS;

// The folder's address without a trailing "/".
std::string WebSiteFolder();
// The address of a file of that folder: "manual.htm", "sendfeedback.html", "ver.txt"; "" gives the
// folder's own page.
std::string WebSitePage(const char* file);

// An address cut into host, path and file name: "http://" dropped from the front, the host up to the
// first "/", the path from there on, the file name after the path's last "/".
struct SplitUrl {
    std::string host, path, file;
};
SplitUrl SplitUrl2(const std::string& url);
