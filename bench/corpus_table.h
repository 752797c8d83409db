// The deep scan side by side with PhotoRec on the carving corpus: per file of the corpus manifest,
// whether each tool found it at its offset and with its size. A correctness comparison, untimed.
#pragma once

#include <string>

#include "child_timing.h"

namespace bench {

// PhotoRec writing every find of `image` into OUT/r.N (run in OUT, where it leaves its log).
ChildCommand PhotoRecEveryFind(const std::string& image, const std::string& out);

// `scanOnce` is the bench_scan_once program; PhotoRec writes into WORK/photorec_corpus, removed after.
void PrintCorpusTable(const std::string& fixtureDir, const std::string& work, const std::string& scanOnce);

}  // namespace bench
