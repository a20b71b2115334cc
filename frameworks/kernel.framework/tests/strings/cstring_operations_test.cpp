// The CString's own operations and its byte twins of the String operations.
#include <vector>

#include "tarvo/arrayadapter.h"
#include "strings/textfixture.h"

namespace tarvo::testing
{
namespace
{

using CStringOperations = TextFixture;

// The tests call the CString operations through cstringInterfaceTable and check the resulting text
// together with the stored count and capacity. The stored count includes the closing zero, so
// "xxx" stores 4, an empty text 1, and 0 means that not even the zero is there. Memory failures
// are injected through the fixture's allocator just before the call under test, to show which
// operations keep the old text and which lose it. Each CString made or returned here is released
// by the test that got it.
TEST_F(CStringOperations, FillSetsTheStoredCount)
{
	const struct
	{
		Int _count;
		Int _stored;
		// The stored count is the requested count plus one for the zero, so -1 is legal and leaves
		// nothing stored.
		const char* _text;
	} cases[] = {{3, 4, "xxx"}, {0, 1, ""}, {-1, 0, ""}};
	for (const auto& c : cases)
	{
		CString* s = MakeC("before");
		EXPECT_EQ(cstringInterfaceTable.Fill(s, c._count, 'x'), nullptr);
		EXPECT_EQ(s->_storedCount, c._stored);
		EXPECT_EQ(Bytes(s), c._text);
		ReleaseC(s);
	}
	CString* s = MakeC("ab");
	// One below the smallest legal count. It is reported as lack of memory and the old text "ab"
	// is dropped, storage included.
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Fill(s, -2, 'x'), _outOfMemory));
	EXPECT_EQ(s->_storedCount, 0);
	EXPECT_EQ(s->_capacity, 0);
	_allocator.FailNextAllocations(1);
	// A real allocation failure also leaves the CString without text, unlike the appends tested
	// further down.
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Fill(s, 40, 'x'), _outOfMemory));
	EXPECT_EQ(s->_storedCount, 0);
	ReleaseC(s);
}

TEST_F(CStringOperations, AppendingGrowsTheStorage)
{
	CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	CString* ab = MakeC("ab");
	EXPECT_EQ(cstringInterfaceTable.Append(s, ab), s);
	EXPECT_EQ(s->_storedCount, 3);
	// The first growth reserves 16 although 3 would do, so later short appends need no allocation.
	EXPECT_EQ(s->_capacity, 16);
	EXPECT_EQ(s->_text[2], 0);
	// The source is the target itself, so growing must not lose the characters still to be copied:
	// "ab" becomes "abab".
	EXPECT_EQ(cstringInterfaceTable.Append(s, s), s);
	// A null source adds nothing and still counts as success, since null is the failure result of
	// Append.
	EXPECT_EQ(cstringInterfaceTable.Append(s, nullptr), s);
	EXPECT_EQ(cstringInterfaceTable.AppendChars(s, "cd", 2), s);
	EXPECT_EQ(Bytes(s), "ababcd");
	ReleaseC(ab);
	ReleaseC(s);
}

// A failed append must not lose the text that was there.
TEST_F(CStringOperations, AFailedAppendKeepsTheText)
{
	CString* s = MakeC("kept");
	// Has to exceed the free room, otherwise the append would not allocate and the injected
	// failure would not be met.
	CString* other = MakeC("a text longer than the room the CString has");
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(cstringInterfaceTable.Append(s, other), nullptr);
	EXPECT_EQ(Bytes(s), "kept");
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(cstringInterfaceTable.AppendChars(s, "more text than the room holds", 29), nullptr);
	EXPECT_EQ(Bytes(s), "kept");
	ReleaseC(s);
	ReleaseC(other);
}

TEST_F(CStringOperations, EraseInsertAndInsertChar)
{
	CString* s = MakeC("abc");
	// The last argument packs a range: an odd 2n+1 takes n characters, an even 2p ends before
	// position p, and -2 means the end of the text. Here 5 removes two characters from position 1.
	EXPECT_EQ(cstringInterfaceTable.Erase(s, 1, 5), nullptr);
	EXPECT_EQ(Bytes(s), "a");
	EXPECT_EQ(s->_storedCount, 2);
	ReleaseC(s);
	s = MakeC("abc");
	// 7 asks for three characters from position 1, but only two are left.
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Erase(s, 1, 7), _illegalArgument));
	// Position 3 equals the length and is still legal; the character is appended.
	EXPECT_EQ(cstringInterfaceTable.InsertChar(s, 3, 'x'), nullptr);
	EXPECT_EQ(Bytes(s), "abcx");
	// A position past the end is reported as lack of memory, not as an illegal argument, and the
	// text stays.
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.InsertChar(s, 5, 'y'), _outOfMemory));
	EXPECT_EQ(Bytes(s), "abcx");
	ReleaseC(s);

	CString* ab = MakeC("ab");
	CString* xyz = MakeC("xyz");
	// In turn: an end at 1 before the start at 2, four characters out of three, and a start before
	// the text.
	for (auto [start, range] : {std::pair<Int, Int>{2, 2}, {0, 9}, {-5, -2}})
		EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Insert(ab, 1, xyz, start, range), _illegalArgument)) << start << " " << range;
	// The range is fine here; position 3 lies outside the two characters of the target.
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Insert(ab, 3, xyz, 0, -2), _illegalArgument));
	// Takes "yz", from position 1 to the end, and puts it between a and b.
	EXPECT_EQ(cstringInterfaceTable.Insert(ab, 1, xyz, 1, -2), nullptr);
	EXPECT_EQ(Bytes(ab), "ayzb");
	// Position -1 appends. The source is the CString being changed, and its first two characters
	// "ay" must be read intact.
	EXPECT_EQ(cstringInterfaceTable.Insert(ab, -1, ab, 0, 5), nullptr);
	EXPECT_EQ(Bytes(ab), "ayzbay");
	// Start and end are both 1, which is legal and inserts nothing.
	EXPECT_EQ(cstringInterfaceTable.Insert(ab, 0, xyz, 1, 2), nullptr) << "an empty part";
	EXPECT_EQ(Bytes(ab), "ayzbay");
	ReleaseC(ab);
	ReleaseC(xyz);
}

TEST_F(CStringOperations, CharactersOutsideTheTextAreSilent)
{
	CString* s = MakeC("abc\xE9");
	// Negative positions count from the end: -1 is the last of the four characters, -2 the c
	// before it.
	EXPECT_EQ(cstringInterfaceTable.GetChar(s, -2), 'c');
	EXPECT_EQ(cstringInterfaceTable.GetChar(s, -1), Char(-23));
	// Position 4 is one past the last character. Reading gives 0 and writing is ignored, both
	// without a message.
	std::string output = Capture([&] { EXPECT_EQ(cstringInterfaceTable.GetChar(s, 4), 0); });
	output += Capture([&] { cstringInterfaceTable.SetChar(s, 4, 'x'); });
	EXPECT_EQ(output, "");
	// Only the low byte is kept, so 0x141 becomes 0x41, the letter A.
	cstringInterfaceTable.SetChar(s, 0, 0x141);
	EXPECT_EQ(Bytes(s), "Abc\xE9");
	ReleaseC(s);
}

TEST_F(CStringOperations, SearchesCompareBytes)
{
	LoadReducedTables();
	CString* s = MakeC("xAyA");
	CString* a = MakeC("A");
	// The searched character is cut to its low byte as well, so 0x141 finds the A at 1.
	EXPECT_EQ(cstringInterfaceTable.FindChar(s, 0x141, 0), 1);
	EXPECT_EQ(cstringInterfaceTable.FindLastChar(s, 'A', -1), 3);
	EXPECT_EQ(cstringInterfaceTable.Find(s, a, 2), 3);
	// The start of a backward search is exclusive: from 3, the A at 3 is passed over and the one
	// at 1 is found.
	EXPECT_EQ(cstringInterfaceTable.FindLast(s, a, 3), 1);
	EXPECT_EQ(cstringInterfaceTable.Find(s, nullptr, 0), -1);
	CString* lower = MakeC("xaya");
	EXPECT_EQ(cstringInterfaceTable.FindUpper(lower, a, 0), 1);
	EXPECT_EQ(cstringInterfaceTable.FindLastUpper(lower, a, -1), 3);
	EXPECT_EQ(cstringInterfaceTable.Compare(s, lower, COMPAREMODE::NOCASE, 0, -2), 0);
	// A is 0x41 and a is 0x61, so in RAW mode the text with capitals comes first.
	EXPECT_EQ(cstringInterfaceTable.Compare(s, lower, COMPAREMODE::RAW, 0, -2), -1);
	CString* file9 = MakeC("file9");
	CString* file10 = MakeC("file10");
	// The digits are compared as numbers, 9 before 10. Compared byte by byte, the 1 would come
	// before the 9 and the order would turn around.
	EXPECT_EQ(cstringInterfaceTable.Compare(file9, file10, COMPAREMODE::CHARACTERS_NUMBERS, 0, -2), -1);
	EXPECT_EQ(cstringInterfaceTable.ReplaceChar(s, 0x141, 'B'), 2);
	EXPECT_EQ(Bytes(s), "xByB");
	for (CString* c : {s, a, lower, file9, file10})
		ReleaseC(c);
}

TEST_F(CStringOperations, PartsAndBuffers)
{
	CString* s = MakeC("abcdef");
	CString* part = cstringInterfaceTable.GetPart(s, 1, -2);
	EXPECT_EQ(Bytes(part), "bcdef");
	ReleaseC(part);
	// Three characters from position 4 run past the six there are. The call prints a stop and
	// returns an empty CString, not null, so it is released like any other.
	const std::string output = Capture([&] { part = cstringInterfaceTable.GetPart(s, 4, 7); });
	EXPECT_TRUE(IsStop(output, "Stop: This is not allowed, invoking call needs to be fixed.")) << output;
	EXPECT_EQ(part->_storedCount, 0);
	ReleaseC(part);

	char buffer[8];
	memset(buffer, 'x', sizeof(buffer));
	// The size of 4 includes the zero, so three characters are copied and the result counts only
	// those.
	EXPECT_EQ(cstringInterfaceTable.CopyToBuffer(s, {buffer, 4}), 3);
	EXPECT_STREQ(buffer, "abc");
	// With a size of 0 not even the closing zero may be written, so the x put there by memset
	// survives.
	EXPECT_EQ(cstringInterfaceTable.CopyToBuffer(s, {buffer + 5, 0}), 0);
	EXPECT_EQ(buffer[5], 'x');

	AdapterArray<Char> collected;
	EXPECT_EQ(cstringInterfaceTable.AppendToCollector(s, MakeArrayAdapter(collected)), nullptr);
	EXPECT_EQ(std::string(collected._data, size_t(collected._count)), "abcdef");
	ByteArrayResult array = cstringInterfaceTable.GetCharArray(s);
	ASSERT_EQ(array._error, nullptr);
	// Built from the pointer alone, so this needs a zero behind the data although the count of 6
	// leaves it out.
	EXPECT_EQ(std::string(array._array->_data), "abcdef");
	EXPECT_EQ(array._array->_count, 6);
	FreeByteArray(array._array);
	Utf32Buffer characters;
	CString* high = MakeC("\xE9");
	EXPECT_EQ(cstringInterfaceTable.GetUtf32Buffer(high, characters), nullptr);
	// The byte is widened as unsigned. A sign extension of the char would give 0xFFFFFFE9 instead
	// of 0xE9.
	EXPECT_EQ(characters[0], 0xE9u);
	ReleaseC(high);
	ReleaseC(s);
}

// Case copies change ASCII letters only, so UTF-8 text stays intact.
TEST_F(CStringOperations, CaseCopiesMapAsciiOnly)
{
	// Gives 0xFF an upper-case and 0xC3 a lower-case form, so a copy that looked up each byte in
	// these tables would change them.
	LoadData("00FF;Y;Ll;0;L;;;;;N;;;0178;;0178\n00C3;A;Lu;0;L;;;;;N;;;;00E3;\n0061;A;Ll;0;L;;;;;N;;;0041;;0041\n"
			 "0041;A;Lu;0;L;;;;;N;;;;0061;\n");
	// The last two bytes are one character in UTF-8; changing either would break it.
	CString* s = MakeC("a\xFF\xC3\xA9");
	CString* upper = cstringInterfaceTable.ToUpperCopy(s);
	EXPECT_EQ(Bytes(upper), "A\xFF\xC3\xA9");
	CString* lower = cstringInterfaceTable.ToLowerCopy(upper);
	EXPECT_EQ(Bytes(lower), "a\xFF\xC3\xA9");
	CString* empty = MakeC("");
	CString* emptyCopy = cstringInterfaceTable.ToUpperCopy(empty);
	EXPECT_EQ(emptyCopy->_storedCount, 1);
	for (CString* c : {s, upper, lower, empty, emptyCopy})
		ReleaseC(c);
}

TEST_F(CStringOperations, SplitTrimAndReplace)
{
	CString* s = MakeC(" a , b ,");
	CString* comma = MakeC(",");
	BaseArray<CString*> parts;
	// With the flag set, the blanks around each part are cut and the empty part after the last
	// comma is left out.
	EXPECT_EQ(cstringInterfaceTable.Split(s, comma, true, parts), nullptr);
	ASSERT_EQ(parts.GetCount(), 2);
	EXPECT_EQ(Bytes(parts[0]), "a");
	EXPECT_EQ(Bytes(parts[1]), "b");
	CString* empty = MakeC("");
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.Split(s, empty, false, parts), _illegalArgument));
	EXPECT_EQ(lastMessage, U"Split symbol missing.");
	// The failed split also removed the two parts of the earlier call.
	EXPECT_EQ(parts.GetCount(), 0);

	CString* aaa = MakeC("aaa");
	CString* aa = MakeC("aa");
	CString* b = MakeC("b");
	// Matches do not overlap: the first two characters are replaced, and the single a left over is
	// no match.
	const CountResult replaced = cstringInterfaceTable.Replace(aaa, aa, b);
	EXPECT_EQ(replaced._count, 1);
	EXPECT_EQ(Bytes(aaa), "ba");
	// The inserted text is not searched again, so replacing a with "aa" ends after one
	// replacement.
	EXPECT_EQ(cstringInterfaceTable.ReplaceCharWithString(aaa, 'a', aa)._count, 1);
	EXPECT_EQ(Bytes(aaa), "baa");
	CString* longer = MakeC("a replacement longer than any room yet");
	// The allocation for the longer text fails, and the old text has to survive it.
	_allocator.FailNextAllocations(1);
	EXPECT_TRUE(IsErrorOf(cstringInterfaceTable.ReplaceCharWithString(aaa, 'a', longer)._error, _outOfMemory));
	EXPECT_EQ(Bytes(aaa), "baa");
	EXPECT_EQ(cstringInterfaceTable.TrimLeading(s), nullptr);
	EXPECT_EQ(cstringInterfaceTable.TrimTrailing(s), nullptr);
	EXPECT_EQ(Bytes(s), "a , b ,");
	for (CString* c : {s, comma, empty, aaa, aa, b, longer})
		ReleaseC(c);
}

TEST_F(CStringOperations, CompactTrimsTheCapacity)
{
	CString* s = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	AddReference(s);
	// A CString that never had text gets storage for just its closing zero.
	EXPECT_EQ(cstringInterfaceTable.Compact(s), nullptr);
	EXPECT_EQ(s->_storedCount, 1);
	EXPECT_EQ(s->_capacity, 1);
	EXPECT_EQ(cstringInterfaceTable.AppendChars(s, "abc", 3), s);
	EXPECT_EQ(cstringInterfaceTable.Compact(s), nullptr);
	// Three characters and the zero; the spare room from the append is given back.
	EXPECT_EQ(s->_capacity, 4);
	EXPECT_EQ(Bytes(s), "abc");
	ReleaseC(s);
}

} // namespace
} // namespace tarvo::testing
