// The layout of a job object as the job system sees it: after the object's
// class-table word, its job operations table and the word of its CoreJob.
#pragma once

#include <atomic>

#include "tarvo/apibase.h"

namespace tarvo
{

struct CoreJob;
struct JobInterface;

enum class JOBINFORMATION : Int
{
	NAME = 0,
	FLAGS = 1,
};

// Flag bits answered by the information operation.
inline constexpr UInt JOBFLAG_REPORT_EARLY_CANCELLATION = 1;
inline constexpr UInt JOBFLAG_RUN_TO_END = 2;

struct JobOperations
{
	// Destroys the object and answers the memory block to free.
	void* (*destroy)(JobInterface* job);
	// Called with 1; answers the error the run ended with, or null.
	ErrorInterface* (*run)(JobInterface* job, Int argument);
	// For NAME the name text, for FLAGS the flag bits.
	UInt (*information)(JobInterface* job, JOBINFORMATION what);
};

struct JobInterface
{
	const void* classTable;
	const JobOperations* operations;
	std::atomic<CoreJob*> coreJob;
};

} // namespace tarvo
