// The FAT engine's questions (convert the type? drop the root entries that do not fit?) put to the
// user through ShowMessage while a partition operation runs, real or write-free.
#pragma once

// Installs the handler for as long as the scope lives (after the engine's context was constructed,
// which puts the default back): Yes/No/Cancel, OK/Cancel, or OK for Ignore and Cancel.
class FatQuestionScope {
public:
    FatQuestionScope();
    ~FatQuestionScope();
    FatQuestionScope(const FatQuestionScope&) = delete;
    FatQuestionScope& operator=(const FatQuestionScope&) = delete;
};
