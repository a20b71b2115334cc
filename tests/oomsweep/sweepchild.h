// What the sweep driver and its test host agree on: the environment that arms
// the host and the report file it leaves.
#pragma once

namespace tarvo::sweep
{

// N: the Nth allocation request through the debug allocators is refused;
// unset or 0 refuses nothing.
inline constexpr char FAIL_AT_VARIABLE[] = "TARVO_SWEEP_FAIL_AT";
// The report file, written when the host ends, dies by a signal or runs
// out of time.
inline constexpr char REPORT_VARIABLE[] = "TARVO_SWEEP_REPORT";
// Seconds until the host reports and ends itself with SIGALRM.
inline constexpr char SECONDS_VARIABLE[] = "TARVO_SWEEP_SECONDS";

// The report's first line; a refusal is followed by the file and the line of
// the refused request, one a line.
inline constexpr char REPORT_FIRED[] = "fired";
inline constexpr char REPORT_NOT_FIRED[] = "not fired";

} // namespace tarvo::sweep
