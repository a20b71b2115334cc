// The null values the core hands out, the parser-symbol text and the order in
// which the registration units' exit releases run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarvo/coreclienttables.h"
#include "tarvo/id.h"
#include "tarvo/interfacevalues.h"
#include "tarvo/nullvalues.h"
#include "tarvo/registrationunit.h"
#include "tarvo/staticzeroblock.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/textparser.h"

namespace tarvo
{
namespace
{

// Stops at the first nonzero byte; a size of zero gives true without reading the address.
Bool IsZero(const void* address, Int size)
{
	const auto* bytes = static_cast<const UInt8*>(address);
	for (Int i = 0; i < size; ++i)
		if (bytes[i])
			return false;
	return true;
}

TEST(NullValuesTest, ReferencesRecordsAndPairsBecomeZero)
{
	int target = 0;
	void* reference = &target;
	EXPECT_EQ(SetNullReference(&reference), &reference);
	EXPECT_EQ(reference, nullptr);

	const NullPair pair = GetNullPair();
	EXPECT_EQ(pair._first, 0u);
	EXPECT_EQ(pair._second, 0u);

	// The third word is a guard: it must survive the two-word clear and become zero only with the
	// three-word one.
	UInt block[3] = {1, 2, 3};
	ClearBlockRecord(block);
	EXPECT_EQ(block[0], 0u);
	EXPECT_EQ(block[1], 0u);
	EXPECT_EQ(block[2], 3u) << "a block record is two words";
	ClearTripleRecord(block);
	EXPECT_EQ(block[2], 0u);
}

TEST(NullValuesTest, ConstantsReadAsZero)
{
	EXPECT_TRUE(IsZero(GetStaticZeroConstant8(), 8));
	EXPECT_TRUE(IsZero(GetStaticZeroConstant16(), 16));
	EXPECT_EQ(GetNullConstReference(), StaticZeroBlock);
	const UInt* word = GetStaticZeroWord();
	EXPECT_EQ(*word, 0u);
	EXPECT_EQ(word, GetStaticZeroWord()) << "made once";
	const ImplementedInterfaceArray* array = GetStaticEmptyArray();
	ASSERT_NE(array, nullptr);
	EXPECT_EQ(array->GetCount(), 0);
	EXPECT_EQ(array, GetStaticEmptyArray()) << "made once";
}

TEST(NullValuesTest, EmptyIdByAddressOrCopy)
{
	EXPECT_TRUE(GetNullId()->IsEmpty());
	Id id("tarvo.some.id");
	EXPECT_EQ(CopyNullId(&id), &id);
	EXPECT_TRUE(id.IsEmpty());
	EXPECT_EQ(id.GetWord(), 0u);
}

TEST(NullValuesTest, CursorPointsAtTheZeroBlock)
{
	// Starts with a set flag and non-null pointers, so that the clear shows in every field.
	ValueCursor cursor{1, &cursor, &cursor};
	ClearValueCursor(&cursor);
	EXPECT_EQ(cursor._flag, 0);
	EXPECT_EQ(cursor._position, StaticZeroBlock);
	EXPECT_EQ(cursor._end, StaticZeroBlock);
}

// Holds its own address, which makes a unique non-null marker. It is only passed on and compared
// here, not read as a DataType.
const DataType* const storableOfNull = reinterpret_cast<const DataType*>(&storableOfNull);

TEST(NullValuesTest, MemberDescriptionTakesItsTypeFromTheDataTypeLibrary)
{
	// The table is shared by the whole process, so the entry is put back right after the call,
	// before any check.
	const auto saved = dataTypeLibTable.GetStorableType;
	dataTypeLibTable.GetStorableType = [](const DataType* type) { return type ? type : storableOfNull; };
	const Id typeText("test.Text");
	// Flags, type text and reserved word start nonzero, and the replaced function turns a null
	// type into the marker, so each field checked below shows that it was written.
	ReflectionParameter description{1, nullptr, &typeText, 3};
	FillNullMemberDescription(&description);
	dataTypeLibTable.GetStorableType = saved;
	EXPECT_EQ(description._flags, 0u);
	EXPECT_EQ(description._type, storableOfNull);
	EXPECT_EQ(description._typeText, nullptr);
	EXPECT_EQ(description._reserved, 0u);
}

TEST(NullValuesTest, OneAndNothing)
{
	EXPECT_EQ(GetNullValueOne(), 1);
	NullOperation();
}

// The arguments of one EnumToString call. Names and values are copied into containers, so that the
// checks do not depend on the caller's tables after the call.
struct EnumCall
{
	UInt _value = 0;
	std::string _typeName;
	Int _size = 0;
	Bool _flags = true;
	std::vector<UInt> _values;
	std::vector<std::string> _names;
};

EnumCall enumCall;
// The recorder's address serves as the result pointer. It is only handed through and compared, so
// no real String is needed.
String* const enumText = reinterpret_cast<String*>(&enumCall);

TEST(ParserSymbolTextTest, HandsEveryValueAndNameToEnumToString)
{
	const auto saved = stringInterfaceTable.EnumToString;
	stringInterfaceTable.EnumToString = [](String* result, UInt value, const char* typeName, Int size, Bool flags, const UInt* values,
											const char* names) -> String* {
		enumCall = EnumCall{value, typeName, size, flags, {}, {}};
		// The names come as one block of zero-terminated strings closed by an empty one. From
		// "NONE" the step is 4 + 1 = 5 bytes to "ENDOFFILE"; the loop ends at the empty string.
		for (; *names; names += std::strlen(names) + 1)
			enumCall._names.emplace_back(names);
		// The value table carries no length, so as many values are read as names were found. This
		// is why the names are walked first.
		enumCall._values.assign(values, values + enumCall._names.size());
		EXPECT_EQ(result, enumText) << "the text is written into the caller's String";
		return result;
	};
	String* result = enumText;
	String*& returned = ParserSymbolToString(result, PARSERSYMBOL::COMMA);
	stringInterfaceTable.EnumToString = saved;

	// The function returns a reference to the caller's own pointer variable, not to a copy of it.
	EXPECT_EQ(&returned, &result);
	EXPECT_EQ(result, enumText);
	EXPECT_EQ(enumCall._value, 15u);
	EXPECT_EQ(enumCall._typeName, "PARSERSYMBOL");
	EXPECT_EQ(enumCall._size, 1);
	EXPECT_FALSE(enumCall._flags);
	// The position in this list is the symbol's value: COMMA stands at index 15, the value checked
	// above.
	const std::vector<std::string> names = {"NONE", "ENDOFFILE", "IDENTIFIER", "STRING", "STRINGCHR", "NUMBER", "NEWLINE", "CURLYBRACKET_OPEN",
		"CURLYBRACKET_CLOSE", "PARENTHESE_OPEN", "PARENTHESE_CLOSE", "SQUAREBRACKET_OPEN", "SQUAREBRACKET_CLOSE", "SLASH", "EQUAL", "COMMA",
		"SEMICOLON", "COLON", "PLUS", "TILDE", "PREPROCESSOR", "MULTIPLY", "PIPE", "AMPERSAND", "ILLEGAL"};
	EXPECT_EQ(enumCall._names, names);
	ASSERT_EQ(enumCall._values.size(), 25u);
	for (UInt i = 0; i < 25; ++i)
		EXPECT_EQ(enumCall._values[i], i);
}

void PrintRecord(void* record)
{
	// Death tests match their pattern against stderr, so the order has to be written there.
	std::fprintf(stderr, "%s;", static_cast<const char*>(record));
}

TEST(ExitReleaseDeathTest, RunInTheReverseOrderOfRegistration)
{
	// RegisterExitRelease takes an untyped, writable record, so the texts are arrays and not
	// string literals.
	static char first[] = "first";
	static char second[] = "second";
	static char third[] = "third";
	// The block runs in a child process, so its exit and the releases it triggers leave the test
	// program running.
	EXPECT_EXIT(
		{
			RegisterExitRelease(&PrintRecord, first);
			RegisterExitRelease(&PrintRecord, second);
			RegisterExitRelease(&PrintRecord, third);
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "^third;second;first;$");
}

TEST(ExitReleaseTest, ADataTypeReleaseDestroysTheValuesInItsRoom)
{
	// Registration links records by address, so they are static and outlive the test body.
	static ModuleEntity module{};
	static TranslationUnitEntity unit{};
	static DataTypeDeclaration<4> record{};
	RegisterTranslationUnit(&unit, &module, "/t/idtype", 0);
	RegisterDataTypeDeclaration<DATATYPERELEASE::ID>(record, record._room, 4, "tarvo.test.IdType", &unit);
	EXPECT_EQ(record._declaration.GetId(), Id("tarvo.test.IdType"));
	for (UInt word : record._room)
		EXPECT_EQ(word, 0u);

	// Two values as the type holds them: two references to a counted text.
	testkit::TestSystemMethodTable system;
	Id* values = reinterpret_cast<Id*>(record._room);
	ASSERT_TRUE(values[0].Init("tarvo.counted", true));
	// Copy-constructed in place, because the room is raw words. Both ids share the one counted
	// text, which is why a single free is expected after both are destroyed.
	new (&values[1]) Id(values[0]);
	// Called directly and not left to the process exit, so that its effect can be checked while
	// the test allocator is in place.
	DataTypeRelease<DATATYPERELEASE::ID, 4>::Release(&record._declaration);
	EXPECT_TRUE(values[0].IsEmpty());
	EXPECT_TRUE(values[1].IsEmpty());
	EXPECT_EQ(system.GetFreeCount(), 1) << "the text's last reference is gone";
	EXPECT_TRUE(record._declaration.GetId().IsEmpty());
}

// A stream-conversion test set holds an Id and a dictionary reference: both go.
TEST(ExitReleaseTest, AConversionTestSetReleaseDropsItsIdsAndDictionaries)
{
	static ModuleEntity module{};
	static TranslationUnitEntity unit{};
	// The same 6 goes to the record, the registration and the release, which have to agree on the
	// size of the room.
	static DataTypeDeclaration<6> record{};
	RegisterTranslationUnit(&unit, &module, "/t/conversiontestset", 0);
	RegisterDataTypeDeclaration<DATATYPERELEASE::CONVERSION_TEST_SET>(record, record._room, 6, "tarvo.test.ConversionTestSet", &unit);
	for (UInt word : record._room)
		EXPECT_EQ(word, 0u);

	// Static so that the replaced Free, a lambda without captures, can reach it.
	static Int freedDictionaries = 0;
	const auto savedFree = dataDictionaryInterfaceTable.Free;
	dataDictionaryInterfaceTable.Free = [](DataDictionaryRecord*) { ++freedDictionaries; };
	// A counted block built by hand: the reference is given the address of _payload and finds the
	// count in the header before it. As a local it must not reach a real free, so the replaced
	// Free only counts.
	struct
	{
		CountedBlockHeader _header{};
		UInt _payload = 0;
	} dictionary;
	auto* options = reinterpret_cast<DataDictionaryRecord*>(&dictionary._payload);

	testkit::TestSystemMethodTable system;
	ConversionTestSet* values = reinterpret_cast<ConversionTestSet*>(record._room);
	ASSERT_TRUE(values[0]._conversion.Init("tarvo.counted.conversion", true));
	values[0]._options = DataDictionaryReference(options);
	// The copy adds a second reference to both the id's text and the dictionary, so the release
	// has to destroy both sets before either is freed, and then frees each once.
	new (&values[1]) ConversionTestSet(values[0]);
	DataTypeRelease<DATATYPERELEASE::CONVERSION_TEST_SET, 6>::Release(&record._declaration);
	dataDictionaryInterfaceTable.Free = savedFree;

	for (Int i = 0; i < 2; ++i)
	{
		EXPECT_TRUE(values[i]._conversion.IsEmpty()) << i;
		EXPECT_EQ(values[i]._options.Get(), nullptr) << i;
	}
	EXPECT_EQ(freedDictionaries, 1) << "the dictionary's last reference is gone";
	EXPECT_EQ(system.GetFreeCount(), 1) << "the conversion id's text is freed once";
	EXPECT_TRUE(record._declaration.GetId().IsEmpty());
}

} // namespace
} // namespace tarvo
