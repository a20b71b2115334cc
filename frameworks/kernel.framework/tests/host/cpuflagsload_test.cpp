// The core's flags read back from the application's machine information when
// the kernel starts: every key in table order, missing keys and values that
// are not Bools, and no dictionary at all.
#include <string>

#include "implementation/host/systemfunctions.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/cpuid.h"
#include "tarvo/datadictionary.h"
#include "tarvo/machineinfo.h"

namespace tarvo::testing
{
namespace
{

// The application's GetMachineInfo answers the dictionary a test sets.
class CpuFlagsLoadTest : public initializationtest::ObjectModelFixture
{
protected:
	// Both the slot and the flags are process-wide, so they are saved here and put back by the
	// destructor.
	CpuFlagsLoadTest() : _savedSlot(applicationTable.GetMachineInfo), _savedFlags(cpuFeatureFlags)
	{
		applicationTable.GetMachineInfo = &AnswerDictionary;
	}
	~CpuFlagsLoadTest() override
	{
		// Drops the test's own reference. Since answer is static, it must also be null again for
		// the next test, which may rely on having no dictionary.
		if (answer)
			ReleaseDataDictionaryRef(answer);
		answer = nullptr;
		applicationTable.GetMachineInfo = _savedSlot;
		cpuFeatureFlags = _savedFlags;
	}

	// A new dictionary answered from now on, with a Bool under each key.
	static void Answer(std::initializer_list<std::pair<const InternedId*, Bool>> entries)
	{
		DataDictionaryRecord* const dictionary = MakeDataDictionaryWritable(&answer, true);
		ASSERT_NE(dictionary, nullptr);
		for (const auto& [key, value] : entries)
			ASSERT_EQ(DataDictionary::SetBool(dictionary, *key, &value), nullptr);
	}

	static std::string FlagText()
	{
		// The order must be that of FLAG_KEYS, since the tests use an index into one as a position
		// in the other.
		const CpuFeatureFlags& f = cpuFeatureFlags;
		std::string text;
		for (Bool flag : {f.sse2, f.sse3, f.sse41, f.sse42, f.avx, f.fma, f.aes, f.pclmulqdq, f.avx2})
			text += flag ? '1' : '0';
		return text;
	}

	// Static because the table slot holds a plain function, which has no test object to read from.
	static inline DataDictionaryRecord* answer = nullptr;

private:
	static Result<DataDictionaryRecord*>& AnswerDictionary(Result<DataDictionaryRecord*>& out)
	{
		// The added reference is for the caller; the test keeps its own until the destructor
		// releases it.
		if (answer)
			AddReference(answer);
		// With no dictionary set, both parts of the result are null.
		out = {nullptr, answer};
		return out;
	}

	decltype(applicationTable.GetMachineInfo) _savedSlot;
	const CpuFeatureFlags _savedFlags;
};

// Position k here is character k of FlagText.
const InternedId* const FLAG_KEYS[] = {&machineInfoSupportSse2Key, &machineInfoSupportSse3Key, &machineInfoSupportSse41Key,
	&machineInfoSupportSse42Key, &machineInfoSupportAvxKey, &machineInfoSupportFmaKey, &machineInfoSupportAesKey,
	&machineInfoSupportPclmulqdqKey, &machineInfoSupportAvx2Key};

TEST_F(CpuFlagsLoadTest, EachFlagReadsItsKeyAndOnlyABoolTrueSetsIt)
{
	// Each key alone true: exactly its flag, in the table's order.
	for (size_t k = 0; k < std::size(FLAG_KEYS); ++k)
	{
		// Answer adds to the dictionary already held, so the previous round's key has to go first.
		// Otherwise round 1 would give "110000000" instead of "010000000".
		if (answer)
			dataDictionaryInterfaceTable.Reset(MakeDataDictionaryWritable(&answer, true));
		Answer({{FLAG_KEYS[k], true}});
		// All flags start true, so each expected '0' proves that the load wrote that flag.
		cpuFeatureFlags = CpuFeatureFlags{true, true, true, true, true, true, true, true, true};
		EXPECT_TRUE(LoadCpuFeatureFlags());
		// For k = 2 only the SSE4_1 key is present and the text is "001000000".
		std::string expected(std::size(FLAG_KEYS), '0');
		expected[k] = '1';
		EXPECT_EQ(FlagText(), expected) << k;
	}

	Answer({{&machineInfoSupportSse2Key, true}, {&machineInfoSupportSse3Key, true}, {&machineInfoSupportSse41Key, true},
		{&machineInfoSupportSse42Key, true}, {&machineInfoSupportAvxKey, true}, {&machineInfoSupportFmaKey, true},
		{&machineInfoSupportAesKey, true}, {&machineInfoSupportPclmulqdqKey, true}, {&machineInfoSupportAvx2Key, true}});
	EXPECT_TRUE(LoadCpuFeatureFlags());
	EXPECT_EQ(FlagText(), "111111111");

	const Bool no = false;
	// From all nine true, FMA becomes false and AVX2 loses its key: positions 5 and 8 turn to '0',
	// giving "111110110".
	ASSERT_EQ(DataDictionary::SetBool(MakeDataDictionaryWritable(&answer, true), machineInfoSupportFmaKey, &no), nullptr);
	// The erase call takes untyped data, so the key is passed with its data type.
	ASSERT_EQ(dataDictionaryInterfaceTable.EraseData(MakeDataDictionaryWritable(&answer, true),
				  ConstDataPtr{GetDeclaredType(internedIdDataType), &machineInfoSupportAvx2Key}),
		nullptr);
	EXPECT_TRUE(LoadCpuFeatureFlags());
	EXPECT_EQ(FlagText(), "111110110") << "false and missing keys give false";
}

TEST_F(CpuFlagsLoadTest, AValueOfAnotherTypeGivesFalseAndLeavesAnError)
{
	// The keys after it are present, so that its error is the thread's last.
	Answer({{&machineInfoSupportSse2Key, true}, {&machineInfoSupportPclmulqdqKey, true}, {&machineInfoSupportAvx2Key, true}});
	// An Int32 of 1 is not taken as true. Only the AES flag, position 6, suffers from it: the keys
	// after it are still read.
	Data number;
	const Int32 one = 1;
	ASSERT_EQ(number.Set(GetDeclaredType(declaredInt32Type), &one), nullptr);
	ASSERT_EQ(DataDictionary::SetValue(MakeDataDictionaryWritable(&answer, true), machineInfoSupportAesKey, number), nullptr);
	EXPECT_TRUE(LoadCpuFeatureFlags());
	EXPECT_EQ(FlagText(), "100000011");
	// The load returned true in spite of the rejected value, so the error is looked up as the
	// thread's last one. Both pointer levels are tested before use.
	ErrorInterface** const last = System::GetLastError();
	ASSERT_TRUE(last && *last);
	ASSERT_NE((*last)->GetLocation(), nullptr);
	EXPECT_STREQ((*last)->GetLocation()->_file, "datatypebase");
	EXPECT_EQ((*last)->GetLocation()->GetLine(), 1379);
}

TEST_F(CpuFlagsLoadTest, NoDictionaryClearsEveryFlag)
{
	// Starts from all true, so that nine zeros can only come from the load.
	cpuFeatureFlags = CpuFeatureFlags{true, true, true, true, true, true, true, true, true};
	EXPECT_TRUE(LoadCpuFeatureFlags());
	EXPECT_EQ(FlagText(), "000000000");
	cpuFeatureFlags = CpuFeatureFlags{true, true, true, true, true, true, true, true, true};
	// An empty slot must be handled like a missing dictionary, not called. The destructor restores
	// the slot.
	applicationTable.GetMachineInfo = nullptr;
	EXPECT_TRUE(LoadCpuFeatureFlags()) << "before the application is bound";
	EXPECT_EQ(FlagText(), "000000000");
}

} // namespace
} // namespace tarvo::testing
