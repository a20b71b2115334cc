// Arbitrary bytes as the stream a binary header is checked on, requesting the
// identifier "a": every outcome is a result, and no read goes past a field.
#include <cstddef>
#include <cstdint>

#include "fuzzinputstream.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/errors/kernelerrors.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/id.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/testkit/testsystemmethodtable.h"

using namespace tarvo;

namespace
{

// Blocks and classes come from the test kit: there is no host here.
testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;
testkit::TestClassInterface& classes = *new testkit::TestClassInterface;

ErrorInterface* marker = nullptr;

ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

bool SetUp()
{
	kernelErrors._create = &MakeKernelMarker;
	documentfuzz::InstallFuzzStreamClass();
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		__builtin_trap();
	if (size == 0)
		return 0;
	documentfuzz::FuzzStream stream = documentfuzz::MakeFuzzStream(data + 1, size - 1, data[0]);
	// The slot borrows the stream: it lives on this frame, not in a counted block.
	InputStreamRef slot;
	*slot.GetSlot() = reinterpret_cast<InputStreamInterface*>(&stream);
	static const Id requested("a");
	Id conversion;
	const ErrorMarker error = CheckBinaryHeader(slot, requested, conversion);
	*slot.GetSlot() = nullptr;
	if (stream._position > stream._size)
		__builtin_trap();
	if (!error && conversion.GetLength() > 255)
		__builtin_trap();
	return 0;
}
