// The object model and the thread's error hand-over as doubles, with error
// classes bound on request; checks at the end that every copy was freed.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "debugoutputfixture.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testsystemmethodtable.h"

namespace tarvo::testing
{

class ErrorFixture : public DebugOutputFixture
{
protected:
	ErrorFixture() { _handOver.emplace(); }

	void TearDown() override
	{
		_handOver.reset();
		EXPECT_EQ(_allocator.GetLiveBlockCount(), 0) << "every error copy is freed";
	}

	testkit::RecordingErrorClass& Bind(ObjectDeclaration& errorClass)
	{
		_classes.push_back(std::make_unique<testkit::RecordingErrorClass>(errorClass));
		return *_classes.back();
	}

	static UInt CountOf(const void* object) { return CountedBlockHeader::Of(object)->_countWord; }

	testkit::TestSystemMethodTable _allocator;
	std::vector<std::unique_ptr<testkit::RecordingErrorClass>> _classes;
	testkit::TestClassInterface _classInterface;
	std::optional<testkit::TestErrorHandOver> _handOver;
};

} // namespace tarvo::testing
