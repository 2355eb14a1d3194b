// Counts the levels of nesting a parse enters, and leaves them again when the
// level ends, also when an error passes.
#pragma once

#include <cstdint>

#include "engine/filters/expr_parser.h"

namespace larder {

class TLarderExprNestingGuard {
public:
    explicit TLarderExprNestingGuard(TLarderExprParser& Parser) : FParser(Parser) {}
    ~TLarderExprNestingGuard() { FParser.LeaveNesting(FCount); }
    TLarderExprNestingGuard(const TLarderExprNestingGuard&) = delete;
    TLarderExprNestingGuard& operator=(const TLarderExprNestingGuard&) = delete;

    void Enter() {
        ++FCount;
        FParser.EnterNesting();
    }

private:
    TLarderExprParser& FParser;
    int32_t FCount = 0;
};

} // namespace larder
