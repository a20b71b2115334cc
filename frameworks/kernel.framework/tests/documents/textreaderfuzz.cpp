// Arbitrary text as a JSON document (an XML one with TARVO_FUZZ_XML) read
// into a root whose type the first byte chooses: Int32, String, Data, and a
// structure with a text, an owned pointer to its own type, a Data and a strong
// reference to a counted value. Every outcome is a result; nesting, counts and
// reference indices may cost no memory beyond the limits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "binaryreaderfixture.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"

using namespace tarvo;
using namespace tarvo::documenttest;

namespace
{

struct Fuzzed
{
	String* _s;
	Fuzzed* _p;
	Data _d;
	void* _r;
};

const DataType* fuzzedType = nullptr;
const DataType* referenceType = nullptr;

// The counted target of the strong reference: {a: Int32}.
ErrorMarker DescribeCounted(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, nullptr, 0});
}

ErrorMarker DescribeFuzzed(const DataType*, DataSerializer* stream)
{
	const MemberDeclaration members[] = {
		{"s", GetStringDataType(), offsetof(Fuzzed, _s), nullptr, 0},
		{"p", fuzzedType, offsetof(Fuzzed, _p), nullptr, DESCRIBEFLAGS::POINTER},
		{"d", GetBuiltinDataType(BUILTIN_DATA_INDEX), offsetof(Fuzzed, _d), nullptr, 0},
		{"r", referenceType, offsetof(Fuzzed, _r), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

void DestructFuzzed(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Fuzzed* value = static_cast<Fuzzed*>(values) + i;
		if (value->_s)
			ReleaseStringRef(value->_s);
		if (value->_p)
		{
			DestructFuzzed(fuzzedType, value->_p, 1);
			systemMethodTable.Free(value->_p);
		}
		value->_d.~Data();
		referenceType->_operations.Destruct(referenceType, &value->_r, 1);
	}
}

// The object model with the document streams, started once for the run.
struct Started : BinaryReaderFixture
{
	Started()
	{
		DataType& type = Type("fuzz.Fuzzed", sizeof(Fuzzed), &DescribeFuzzed);
		type._operations.Construct = [](const DataType*, void* values, Int count) {
			for (Int i = 0; i < count; ++i)
			{
				Fuzzed* value = static_cast<Fuzzed*>(values) + i;
				memset(static_cast<void*>(value), 0, sizeof(Fuzzed));
				new (&value->_d) Data();
			}
		};
		type._operations.Destruct = &DestructFuzzed;
		fuzzedType = &type;
		referenceType = GetStrongReferenceType(&CountedType("fuzz.Counted", &DescribeCounted));
	}
	void TestBody() override {}

	void Read(const std::string& text, Int choice)
	{
#ifdef TARVO_FUZZ_XML
		ObjectDeclaration& format = xmlReaderFactory;
#else
		ObjectDeclaration& format = jsonReaderFactory;
#endif
		void* reader = MakeReader(NewInput(text), nullptr, format);
		if (!reader)
			return;
		const DataType* roots[] = {GetBuiltinDataType(BUILTIN_INT32_INDEX), GetStringDataType(), GetBuiltinDataType(BUILTIN_DATA_INDEX), fuzzedType};
		const DataType* root = roots[choice % Int(std::size(roots))];
		// Texts and numbers start as zero words; the others are constructed.
		const Bool plain = root == GetStringDataType() || root == GetBuiltinDataType(BUILTIN_INT32_INDEX);
		alignas(16) UInt8 storage[sizeof(Fuzzed)] = {};
		if (!plain)
			root->_operations.Construct(root, storage, 1);
		static_cast<void>(ReadInto(reader, root, storage, "x"));
		static_cast<void>(CloseInput(reader));
		if (root == GetStringDataType())
		{
			if (String* text = *reinterpret_cast<String**>(storage))
				ReleaseStringRef(text);
		}
		else if (!plain)
			root->_operations.Destruct(root, storage, 1);
		_readers.clear();
		_inputs.clear();
		ReleaseObjectRef(reader);
	}
};

Started* started = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	started = new Started;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	if (size >= 1)
		started->Read(std::string(reinterpret_cast<const char*>(input) + 1, size - 1), input[0]);
	return 0;
}
