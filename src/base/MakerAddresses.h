// The maker's addresses, each written once: the web host, whose support folder holds the pages the
// windows link to (app/WebSite.h), and the mail addresses that links and engine messages name.
// Macros, so that texts can hold them as part of one literal.
#pragma once

#define KORVALUNE_MAKER_WEB_HOST "www.korvalune.example"
#define KORVALUNE_MAKER_SUPPORT_ADDRESS "support@korvalune.example"
#define KORVALUNE_MAKER_SALES_ADDRESS "sales@korvalune.example"
