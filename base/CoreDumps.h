#pragma once

// Makes the process write no core dump and lets no other process of the user read its memory
// (ptrace, /proc/PID/mem): a crash in the middle of an update would otherwise leave the site
// passwords it holds in a file. Called first thing at start-up; never fails.
void forbidCoreDumps() noexcept;
