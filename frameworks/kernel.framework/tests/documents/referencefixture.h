// Records of strong and weak references to counted values of t.S {a:
// Int32} for the writers' reference tests, written by a format's writer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "binarywriterfixture.h"
#include "countedtesttype.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/parametrictype.h"
#include "tarvo/weakrefservices.h"

namespace tarvo::documenttest::referencetest
{

// t.S {a: Int32}, held by strong references of the type library; its
// values are counted blocks.
struct S
{
	Int32 _a;
};

// The members of the record types below: one word each, in order.
struct Words
{
	void* _word[3];
};

inline const DataType* strongType = nullptr;

struct Member
{
	const char* _name;
	UInt32 _flags;
};

// The members of the type being described, set by the test before writing.
inline std::vector<Member> members;

inline ErrorMarker DescribeS(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, nullptr, 0});
}

inline ErrorMarker DescribeWords(const DataType*, DataSerializer* stream)
{
	Int offset = 0;
	for (const Member& member : members)
	{
		if (const ErrorMarker error = DescribeMember(stream, {member._name, strongType, offset, nullptr, member._flags}))
			return error;
		offset += 8;
	}
	return nullptr;
}

class ReferenceTest : public BinaryWriterFixture
{
protected:
	ReferenceTest()
	{
		_s = &CountedType("t.S", &DescribeS);
		strongType = GetStrongReferenceType(_s);
		EXPECT_NE(strongType, nullptr);
	}

	~ReferenceTest() override
	{
		for (void* value : _values)
			strongType->_operations.Destruct(strongType, &value, 1);
	}

	// A new S holding the number, of one owner (the test) or two.
	S* NewS(Int32 a, Bool shared = false)
	{
		const CreatedValue made = CallTypeCreate(_s);
		EXPECT_EQ(made._error, nullptr);
		auto* value = static_cast<S*>(made._value);
		value->_a = a;
		_values.push_back(value);
		if (shared)
		{
			AddReference(value);
			_values.push_back(value);
		}
		return value;
	}

	// The document of a record of the members, each a word naming its
	// target: a weak slot for WEAK_REFERENCE members, else the address.
	std::string Record(std::vector<Member> described, std::vector<S*> targets, ObjectDeclaration& format = binaryWriterFactory)
	{
		members = std::move(described);
		Words words{};
		for (size_t i = 0; i < members.size(); ++i)
			if (members[i]._flags & DESCRIBEFLAGS::WEAK_REFERENCE)
				EXPECT_TRUE(WeakRefServices::Set(&words._word[i], targets[i]));
			else
				words._word[i] = targets[i];
		std::string document = Document(&Type("t.R", sizeof(Words), &DescribeWords), &words, format);
		for (size_t i = 0; i < members.size(); ++i)
			if (members[i]._flags & DESCRIBEFLAGS::WEAK_REFERENCE)
				WeakRefServices::Reset(&words._word[i]);
		return document;
	}

	const DataType* _s = nullptr;
	std::vector<void*> _values;
};

} // namespace tarvo::documenttest::referencetest
