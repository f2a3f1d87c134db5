#pragma once

// What a fuzz target asserts beyond "no crash": a property of the parser (what it reads back of
// its own writer's text, a bound it keeps). A false one ends the process as a crash does, so
// libFuzzer keeps the input and a replay fails.
void fuzzCheck(bool holds, const char* what);
