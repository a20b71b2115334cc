// The registered "tarvo.ConversionTestSet": its record, equality and hash
// across literal and counted Id texts and equal dictionaries, its text, the
// refused order, and copies and moves that keep the references right.
#include "encodings/conversionfixture.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "tarvo/datadictionary.h"
#include "tarvo/streamconversiontest.h"

namespace tarvo::conversiontest
{
namespace
{

// Exercises the operations registered for ConversionTestSet, reaching them through the type's
// table of function pointers. Each test takes the type from _type, builds sets from an Id and an
// optional settings dictionary, and hands their addresses to the operations. Equality, hash and
// text are compared on sets built in different ways, while the copy test follows the same two
// elements from array to raw memory to a Data. The refused allocation at the end uses the
// fixture's allocator.
class ConversionTestSetType : public ConversionFixture
{
protected:
	// Looked up after the base fixture's constructor has run, once for every test object. The
	// first test asserts that it is not null; the others dereference it straight away.
	const DataType* _type = GetDeclaredType(conversionTestSetDataType);

	// A new dictionary holding the Bool under an interned key.
	static DataDictionaryReference Settings(Bool value)
	{
		// The reference starts empty and is filled through its slot. Two calls with the same value
		// therefore give two dictionaries, which lets the equality test compare by content.
		DataDictionaryReference dictionary;
		EXPECT_TRUE(MakeDataDictionaryWritable(dictionary.GetSlot(), true));
		EXPECT_EQ(DataDictionary::SetBool(dictionary.Get(), isEncoderFactoryFlag, &value), nullptr);
		return dictionary;
	}

	std::string Text(const ConversionTestSet& set) const
	{
		// Starts as null so that an operation that writes no text shows up as "(null)" in the
		// failed comparison.
		String* text = nullptr;
		_type->_operations.ToString(text, _type, &set, nullptr);
		return text ? TakeUtf8(text) : "(null)";
	}
};

TEST_F(ConversionTestSetType, IsRegisteredWithItsLayout)
{
	ASSERT_NE(_type, nullptr);
	EXPECT_EQ(_type, GetConversionTestSetType());
	EXPECT_STREQ(_type->GetId().GetCString(), "tarvo.ConversionTestSet");
	// Size and alignment are pinned as numbers, so a field added to or removed from the set has to
	// be matched here.
	EXPECT_EQ(_type->_size, 24);
	EXPECT_EQ(_type->_alignment, 8);
	ConversionTestSet made[2];
	_type->_operations.Construct(_type, made, 2);
	EXPECT_TRUE(made[1]._conversion.IsEmpty());
	EXPECT_EQ(made[1]._options.Get(), nullptr);
	_type->_operations.Destruct(_type, made, 2);
}

TEST_F(ConversionTestSetType, EqualityAndHashIgnoreWhereTheIdTextLives)
{
	ConversionTestSet literal{Id("hex.enc"), {}};
	ConversionTestSet counted;
	// The second argument asks for a counted text. The IsCounted check that follows guards the
	// test: with two literal Ids the comparisons below would prove nothing about where the text
	// lives.
	ASSERT_TRUE(counted._conversion.Init("hex.enc", true));
	ASSERT_TRUE(counted._conversion.IsCounted());
	EXPECT_TRUE(_type->_operations.IsEqual(_type, &literal, &counted, 0));
	// Equal sets must hash alike, so the literal's hash is compared with the counted set's and
	// then with a formula worked out by hand.
	const UInt hash = _type->_operations.GetHashCode(_type, &literal);
	EXPECT_EQ(hash, _type->_operations.GetHashCode(_type, &counted));
	// The expected value takes the counted Id's word, clears bit 51 and multiplies by 31. Absent
	// settings add nothing, so the product is the whole hash.
	EXPECT_EQ(hash, (counted._conversion.GetWord() & ~(UInt(1) << 51)) * 31) << "no settings hash as nothing";

	// Settings: equal dictionaries are equal values, other settings or ids are not.
	ConversionTestSet withSettings{Id("hex.enc"), Settings(true)};
	// Settings runs again here, so the dictionary is another object with the same content.
	// Comparing the dictionary pointers would make the equality below fail.
	ConversionTestSet sameSettings{Id("hex.enc"), Settings(true)};
	ConversionTestSet otherSettings{Id("hex.enc"), Settings(false)};
	ConversionTestSet otherId{Id("hex.dec"), {}};
	EXPECT_TRUE(_type->_operations.IsEqual(_type, &withSettings, &sameSettings, 0));
	EXPECT_EQ(_type->_operations.GetHashCode(_type, &withSettings), _type->_operations.GetHashCode(_type, &sameSettings));
	EXPECT_FALSE(_type->_operations.IsEqual(_type, &withSettings, &otherSettings, 0));
	// Same id, but one side has settings and the other has none: a null dictionary must not count
	// as equal to a filled one.
	EXPECT_FALSE(_type->_operations.IsEqual(_type, &withSettings, &literal, 0));
	// Neither set has settings, so the id alone decides.
	EXPECT_FALSE(_type->_operations.IsEqual(_type, &literal, &otherId, 0));
}

TEST_F(ConversionTestSetType, TextNamesTheConversionAndItsSettings)
{
	// With no settings the part after the comma stays empty, but the comma and the space are still
	// written.
	EXPECT_EQ(Text({Id("hex.enc"), {}}), "(hex.enc, )");
	ConversionTestSet withSettings{Id("base64.enc"), Settings(true)};
	String* settingsText = nullptr;
	// The expected settings text comes from DictionaryToString, so this test fixes the frame of
	// brackets, id and comma and leaves the dictionary's own format open.
	DictionaryToString(settingsText, withSettings._options.Get(), nullptr);
	ASSERT_NE(settingsText, nullptr);
	EXPECT_EQ(Text(withSettings), "(base64.enc, " + TakeUtf8(settingsText) + ")");
}

TEST_F(ConversionTestSetType, OrderIsRefusedAndTheUnsupportedOperationsShareOneError)
{
	ConversionTestSet a{Id("a"), {}};
	ConversionTestSet b{Id("b"), {}};
	// Starts at 0 so that the -2 checked below can only have come from Compare.
	Int32 order = 0;
	// Compare reports its refusal as output, so it runs inside the capture, which must yield
	// exactly one line.
	const std::vector<std::string> lines = CaptureLines([&] { order = _type->_operations.Compare(_type, &a, &b); });
	EXPECT_EQ(order, -2);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("Stop"), std::string::npos) << lines[0];
	EXPECT_TRUE(IsErrorOf(_type->_operations.DescribeIO(_type, nullptr), functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_TRUE(IsErrorOf(_type->_operations.ParseResourceTag(_type, nullptr), functionNotImplementedErrorInterfaceDeclaration));
}

TEST_F(ConversionTestSetType, CopiesAndMovesKeepTheReferencesRight)
{
	// The Ids start empty and get counted texts below, so that copying and moving have references
	// to handle. One element has settings and the other has none.
	ConversionTestSet source[2] = {{Id(), Settings(true)}, {Id(), {}}};
	ASSERT_TRUE(source[0]._conversion.Init("hex.enc", true));
	ASSERT_TRUE(source[1]._conversion.Init("hex.dec", true));
	ConversionTestSet copies[2];
	ASSERT_EQ(_type->_operations.CopyFrom(_type, copies, source, 2), nullptr);
	// The copy shares the dictionary: the pointers are equal, not just the contents.
	EXPECT_EQ(copies[0]._options.Get(), source[0]._options.Get());
	EXPECT_TRUE(_type->_operations.IsEqual(_type, &copies[1], &source[1], 0));

	// Raw aligned bytes, because MoveConstruct builds its objects in memory where none exist yet.
	// No destructor runs for them by itself, hence the explicit Destruct further down.
	alignas(ConversionTestSet) unsigned char room[sizeof(ConversionTestSet) * 2];
	auto* moved = reinterpret_cast<ConversionTestSet*>(room);
	_type->_operations.MoveConstruct(_type, moved, copies, 2);
	// The moved-from elements are left empty, so the destructors of the copies array have no
	// reference to give back a second time.
	EXPECT_TRUE(copies[0]._conversion.IsEmpty());
	EXPECT_EQ(copies[0]._options.Get(), nullptr);
	EXPECT_EQ(moved[0]._options.Get(), source[0]._options.Get());
	EXPECT_EQ(moved[1]._conversion, Id("hex.dec"));

	// Shifting down by one over an overlapping range.
	_type->_operations.MoveFrom(_type, moved, moved + 1, 1);
	// The target held "hex.enc" with settings and the moved element holds "hex.dec" without. The
	// null settings pointer shows that the move replaces both fields, not just the Id.
	EXPECT_EQ(moved[0]._conversion, Id("hex.dec"));
	EXPECT_EQ(moved[0]._options.Get(), nullptr);
	_type->_operations.Destruct(_type, moved, 2);

	// Held in a Data: a heap copy, released with it.
	Data held;
	ASSERT_EQ(held.Set(_type, &source[0]), nullptr);
	const auto* inside = static_cast<const ConversionTestSet*>(held.GetTypedPtr(_type));
	ASSERT_NE(inside, nullptr);
	EXPECT_NE(inside, &source[0]);
	EXPECT_TRUE(_type->_operations.IsEqual(_type, inside, &source[0], 0));

	// Without memory for the heap copy: out of memory, and nothing held.
	_allocator.FailNextAllocations(1);
	Data failed;
	const ErrorMarker error = failed.Set(_type, &source[0]);
	// Ends the forced failures before the checks, since building the messages may need memory of
	// its own.
	_allocator.StopFailing();
	EXPECT_TRUE(IsErrorOf(error, outOfMemoryErrorInterfaceDeclaration)) << MessageOf(error);
	EXPECT_TRUE(failed.IsEmpty());
}

} // namespace
} // namespace tarvo::conversiontest
