// Values and containers through the JSON and XML writers: conditions,
// defaults, Data, generic arrays, maps, the sorted option and the errors
// of containers and delayed set elements.
#include <string>
#include <utility>
#include <vector>

#include "documentoptions.h"
#include "implementation/factories/arrayfactory_impl.h"
#include "tarvo/array.h"
#include "tarvo/data.h"
#include "tarvo/parametrictype.h"
#include "textwriterfixture.h"

namespace tarvo::documenttest::textvaluetest
{
namespace
{

// Fills a MemberDeclaration. The flags come before the access table here but after it in the
// declaration, so that plain members can leave the table out. Mask and value matter to the entries
// that state a condition.
ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags, const void* access = nullptr,
	UInt mask = 0, UInt value = 0)
{
	return DescribeMember(stream, {name, type, offset, access, flags, mask, value});
}

// Content lines, one TAB deeper each, as the structure of the content.
std::string Structure(const std::vector<std::string>& lines)
{
	// The closing brace gets one TAB, the depth of "content" itself. Commas between the lines are
	// the caller's, as in the expected documents.
	std::string text = "{";
	for (const std::string& line : lines)
		text += "\n\t\t" + line;
	return text + "\n\t}";
}

class TextValueTest : public TextWriterFixture
{
protected:
	// Arrays made by NewArray stay alive until here, so the values of a test may point at them
	// without releasing them.
	~TextValueTest() override
	{
		for (ArrayInstance* array : _arrays)
			ReleaseArrayRef(array);
	}

	// Makes an array of the given element type and fills it in order; Append returns the address
	// of the new element, which is then assigned. T has to match the element type in size and
	// layout, as nothing here checks it.
	template <typename T>
	ArrayInstance* NewArray(const DataType* type, const std::vector<T>& values)
	{
		const Result<void*> made = NewBaseArray(type, nullptr, 0);
		EXPECT_EQ(made._error, nullptr);
		auto* array = static_cast<ArrayInstance*>(made._value);
		_arrays.push_back(array);
		for (T value : values)
			*static_cast<T*>(array->_table->Append(array)) = value;
		return array;
	}

	// The JSON document of the value with the sorted option set.
	std::string SortedJson(const DataType* type, const void* value)
	{
		// Goes through the writer step by step, because the option must be stored between its
		// creation and the Write.
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record, jsonWriterFactory);
		const Bool yes = true;
		EXPECT_EQ(StoreOption(writer, SORTED_OPTION, Builtin("tarvo.Bool"), &yes), nullptr);
		// A failed write returns its error's text in place of the document, so an expectation
		// shows the reason; the Close is skipped then.
		if (const ErrorMarker error = Write(writer, type, value, "x"))
			return Text(error);
		EXPECT_EQ(Close(writer), nullptr);
		return record.Bytes();
	}

	std::vector<ArrayInstance*> _arrays;
};

// DescribeCond gives the offsets as the numbers 0, 4 and 8, so the order and size of these fields
// must stay as they are.
struct Cond
{
	Int32 _x;
	Int32 _a;
	Int32 _b;
};

// Five entries make up one condition: x is a member and also the value tested, a belongs to the
// branch for 1, b to the branch for 2, and the last entry ends it. The order of the calls is what
// assigns a member to its branch.
ErrorMarker DescribeCond(const DataType*, DataSerializer* stream)
{
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	if (const ErrorMarker error = Describe(stream, "x", int32, 0, DESCRIBEFLAGS::IF, nullptr, 0xFF, 1))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", int32, 4, 0))
		return error;
	// Has neither name nor type, so it adds nothing to the document and only switches to the
	// branch for the value 2.
	if (const ErrorMarker error = Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::ELSE, nullptr, 0xFF, 2))
		return error;
	if (const ErrorMarker error = Describe(stream, "b", int32, 8, 0))
		return error;
	return Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
}

TEST_F(TextValueTest, ConditionsChooseTheirBranch)
{
	const DataType& type = Type("t.Cond", sizeof(Cond), &DescribeCond);
	// All three fields are filled, so a missing member shows the condition at work: x is 2, the
	// branch of a is passed over although a is 7, and b follows with 9.
	const Cond second{2, 7, 9};
	EXPECT_EQ(Json(&type, &second), JsonAround(Structure({"\"x\": 2,", "\"b\": 9"})));
	const Cond first{1, 7, 9};
	EXPECT_EQ(Json(&type, &first), JsonAround(Structure({"\"x\": 1,", "\"a\": 7"})));
}

struct Defaulted
{
	Int32 _a;
	Int32 _b;
	std::vector<Int32> _list;
};

// Registers the defaults ahead of the members: a factory for an object with a = 7, b = 8 and an
// empty list, and the deleter that matches its new. The members are described afterwards, to be
// compared with that object.
ErrorMarker DescribeDefaulted(const DataType*, DataSerializer* stream)
{
	const ErrorMarker registered = CallObjectFunction<RegisterDefaultsMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::REGISTER_DEFAULTS, PrivateGetNullReturnError(3), HelperFactory([]() -> void* { return new Defaulted{7, 8, {}}; }),
		HelperDeleter([](void* object) { delete static_cast<Defaulted*>(object); }));
	if (registered)
		return registered;
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	if (const ErrorMarker error = Describe(stream, "a", int32, offsetof(Defaulted, _a), 0))
		return error;
	if (const ErrorMarker error = Describe(stream, "b", int32, offsetof(Defaulted, _b), 0))
		return error;
	// The type is that of the elements; the table lets the writer walk a std::vector as an array.
	// The list is left out for being empty, by its flag.
	return Describe(stream, "list", int32, offsetof(Defaulted, _list), DESCRIBEFLAGS::ARRAY | DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY,
		&VectorAdapter<Int32>::table);
}

TEST_F(TextValueTest, DefaultsAndEmptyContainersAreLeftOut)
{
	const DataType& type = Type("t.Def", sizeof(Defaulted), &DescribeDefaulted);
	// Here a is its default 7 and goes missing, while b is 3 instead of 8 and is written.
	const Defaulted standard{7, 3, {}};
	EXPECT_EQ(Json(&type, &standard), JsonAround(Structure({"\"b\": 3"}))) << "a equals its default, the list is empty";
	EXPECT_EQ(Xml(&type, &standard), XmlAround("<content>\n\t\t<b>3</b>\n\t</content>"));
	// The reverse case: b is now the default 8 and is left out, a is 1, and a list of one element
	// appears.
	const Defaulted changed{1, 8, {4}};
	EXPECT_EQ(Json(&type, &changed), JsonAround(Structure({"\"a\": 1,", "\"list\": [", "\t4", "]"})));
	// The last 16 bytes are a as 7 and b as 3, four bytes each with the lowest first, then eight
	// zero bytes for the empty list. The length is given with the expected string because it
	// contains zero bytes.
	const std::string binary = Document(&type, &standard);
	EXPECT_EQ(binary.substr(binary.size() - 16), std::string("\x07\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0", 16)) << "the binary writer writes both";
}

// An empty Data has no type to name and becomes an empty object or element. A filled one names its
// type ahead of the content, the order in which a reader needs them.
TEST_F(TextValueTest, DataNamesItsTypeAndMarksArrays)
{
	const DataType* dataType = Builtin("tarvo.Data");
	const Data empty;
	EXPECT_EQ(Json(dataType, &empty), JsonAround("{}"));
	EXPECT_EQ(Xml(dataType, &empty), XmlAround("<content />"));
	Data five;
	const Int32 value = 5;
	ASSERT_EQ(five.Set(Builtin("tarvo.Int32"), &value), nullptr);
	EXPECT_EQ(Json(dataType, &five), JsonAround(Structure({"\"dataType\": \"tarvo.Int32\",", "\"content\": 5"})));
	Data array;
	ArrayInstance* two = NewArray<Int32>(Builtin("tarvo.Int32"), {1, 2});
	// The type set is a reference to an array, so the value is the address of the pointer. The
	// document names the element type instead, and "isArray" tells two numbers from a single
	// Int32.
	ASSERT_EQ(array.Set(GetArrayReferenceType(Builtin("tarvo.Int32")), &two), nullptr);
	EXPECT_EQ(Json(dataType, &array),
		JsonAround(Structure({"\"dataType\": \"tarvo.Int32\",", "\"isArray\": true,", "\"content\": [", "\t1,", "\t2", "]"})));
	EXPECT_EQ(Xml(dataType, &array), XmlAround("<content>\n\t\t<dataType>\"tarvo.Int32\"</dataType>\n\t\t<isArray>true</isArray>\n\t\t"
											   "<content type=\"array\">\n\t\t\t<element>1</element>\n\t\t\t<element>2</element>\n\t\t</content>\n\t</content>"));
}

// The description leaves the element type open, so the document has to name it next to the
// elements.
ErrorMarker DescribeGeneric(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "g", GetFixedDataType(FIXEDTYPE::GENERIC), 0, DESCRIBEFLAGS::ARRAY);
}

TEST_F(TextValueTest, AGenericArrayNamesItsElementType)
{
	ArrayInstance* array = NewArray<Int32>(Builtin("tarvo.Int32"), {3, 4});
	// The array itself is passed, not the address of a pointer to it: the member at offset 0 is
	// the array instance.
	EXPECT_EQ(Json(&Type("t.G", sizeof(ArrayInstance*), &DescribeGeneric), array),
		JsonAround(Structure({"\"g\": {", "\t\"dataType\": \"tarvo.Int32\",", "\t\"content\": [", "\t\t3,", "\t\t4", "\t]", "}"})));
}

// A list of key and number pairs that can be described as a set or as a map. It keeps the order in
// which it was filled, which makes an unsorted document predictable.
template <typename KEY>
struct SetOf
{
	using Pairs = PairsMap<KEY, Int32>;
	typename Pairs::Pairs _set;

	// There is one per KEY, and a test sets it before the describe functions run, as they receive
	// no other hint of the key's type.
	static inline const DataType* keyType = nullptr;
	static ErrorMarker DescribeSet(const DataType*, DataSerializer* stream)
	{
		return Describe(stream, "s", keyType, 0, DESCRIBEFLAGS::SET, Pairs::AccessFunction());
	}
	// A map takes two entries of the same name: first the type of the values, with the access
	// functions, then the type of the keys, without them.
	static ErrorMarker DescribeMap(const DataType*, DataSerializer* stream)
	{
		if (const ErrorMarker error = Describe(stream, "m", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::MAP, Pairs::AccessFunction()))
			return error;
		return Describe(stream, "m", keyType, 0, DESCRIBEFLAGS::MAP);
	}
};

// The keys go in as 3, 1, 2. With the option Int32 keys come out as 1, 2, 3, while UInt32 keys
// keep the container's order. The text map is sorted by key, and each number moves along with its
// key in one flat list.
TEST_F(TextValueTest, SortedSetsAndMapsOfTheSortableTypes)
{
	SetOf<Int32>::keyType = Builtin("tarvo.Int32");
	const SetOf<Int32> ints{{{3, 0}, {1, 0}, {2, 0}}};
	const DataType& intSet = Type("t.SI", sizeof(ints), &SetOf<Int32>::DescribeSet);
	EXPECT_EQ(SortedJson(&intSet, &ints), JsonAround(Structure({"\"s\": [", "\t1,", "\t2,", "\t3", "]"})));
	EXPECT_EQ(Json(&intSet, &ints), JsonAround(Structure({"\"s\": [", "\t3,", "\t1,", "\t2", "]"}))) << "unsorted without the option";
	SetOf<UInt32>::keyType = Builtin("tarvo.UInt32");
	const SetOf<UInt32> uints{{{3, 0}, {1, 0}, {2, 0}}};
	EXPECT_EQ(SortedJson(&Type("t.SU", sizeof(uints), &SetOf<UInt32>::DescribeSet), &uints),
		JsonAround(Structure({"\"s\": [", "\t3,", "\t1,", "\t2", "]"})));
	SetOf<String*>::keyType = GetStringDataType();
	const SetOf<String*> texts{{{Text("b"), 2}, {Text("a"), 1}, {Text("c"), 3}}};
	EXPECT_EQ(SortedJson(&Type("t.MS", sizeof(texts), &SetOf<String*>::DescribeMap), &texts),
		JsonAround(Structure({"\"m\": [", "\t\"a\",", "\t1,", "\t\"b\",", "\t2,", "\t\"c\",", "\t3", "]"})));
}

// Gives the value entry of a map and stops there, so the writer reaches the end of the description
// still waiting for the keys.
TEST_F(TextValueTest, AMapNeedsItsKeyEntry)
{
	struct Broken
	{
		static ErrorMarker Describe(const DataType*, DataSerializer* stream)
		{
			// Qualified because the member function of the same name hides the helper.
			return textvaluetest::Describe(stream, "m", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::MAP,
				SetOf<Int32>::Pairs::AccessFunction());
		}
	};
	const SetOf<Int32> map{{{1, 2}}};
	EXPECT_EQ(Json(&Type("t.MB", sizeof(map), &Broken::Describe), &map), "Map registration broken");
}

struct CountedS
{
	Int32 _a;
};

// At namespace scope because the static function of the local struct below cannot use the test's
// own variables.
const DataType* countedS = nullptr;

// Two halves: a set whose elements are marked delayed must fail, and a good set must leave the
// writer allowing delays again.
TEST_F(TextValueTest, SetElementsAreNeverDelayedAndTheFlagComesBack)
{
	countedS = &CountedType("t.CS", [](const DataType*, DataSerializer* stream) {
		return Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, 0);
	});
	using Pairs = PairsMap<void*, Int32>;
	struct DelayedSet
	{
		Pairs::Pairs _set;
		static ErrorMarker Describe(const DataType*, DataSerializer* stream)
		{
			return textvaluetest::Describe(stream, "s", GetStrongReferenceType(countedS), 0, DESCRIBEFLAGS::SET | DESCRIBEFLAGS::DELAYED,
				Pairs::AccessFunction());
		}
	};
	const CreatedValue made = CallTypeCreate(countedS);
	ASSERT_EQ(made._error, nullptr);
	// Holds the object's address without counting it. The creation's reference is given back
	// further down, after the write.
	const DelayedSet set{{{made._value, 0}}};
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record, xmlWriterFactory);
	const ErrorMarker error = Write(writer, &Type("t.DS", sizeof(set), &DelayedSet::Describe), &set, "x");
	EXPECT_EQ(Text(error),
		"Reference was marked delayed, but must not be written delayed as it is part of a map/set or object substitution.");
	// The set turns delays off while its elements are written, and the error leaves from inside
	// it.
	EXPECT_FALSE(FindTextWriter(writer)->_delayAllowed) << "an error leaves the flag as it was then";
	void* value = made._value;
	const DataType* strong = GetStrongReferenceType(countedS);
	strong->_operations.Destruct(strong, &value, 1);
	const SetOf<Int32> ints{{{1, 0}}};
	// Set here again, so the test does not depend on another one having run first. A new writer is
	// used because the failed one keeps its flag.
	SetOf<Int32>::keyType = Builtin("tarvo.Int32");
	OutputRecord& fine = NewRecord();
	void* other = MakeWriter(fine, jsonWriterFactory);
	ASSERT_EQ(Write(other, &Type("t.SI2", sizeof(ints), &SetOf<Int32>::DescribeSet), &ints, "x"), nullptr);
	EXPECT_TRUE(FindTextWriter(other)->_delayAllowed) << "restored after the set";
}

} // namespace
} // namespace tarvo::documenttest::textvaluetest
