// Lookups on several threads while another thread swaps the current
// language: each lookup sees the old or the new language, and no language is
// freed under a lookup that still uses it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "strings/stringresourcefixture.h"

namespace tarvo
{
namespace
{

using StringResourceRaceTest = stringresourcetest::StringResourceFixture;

TEST_F(StringResourceRaceTest, LookupsSeeTheOldOrTheNewLanguageWhileItIsSwapped)
{
	UseResources({{"language/de/language.txt", "Deutsch"}, {"language/de/res/string.txt", "\"A\" \"de\"\n"},
		{"language/en-US/language.txt", "English"}, {"language/en-US/res/string.txt", "\"A\" \"en\"\n"}});
	SetStartupLanguage("de");
	ASSERT_EQ(InitializeStringResources(), nullptr);
	LanguageObject* languages[2] = {resourceTable.GetCurrentLanguage(), resourceTable.GetDefaultLanguage()};
	ASSERT_EQ(CodeOf(resourceTable.GetCurrentLanguage()), "de");

	constexpr int LOOKUPS = 400;
	constexpr int SWAPS = 2000;
	std::atomic<int> wrong{0};
	std::atomic<bool> done{false};
	std::vector<std::thread> readers;
	for (int t = 0; t < 4; ++t)
		readers.emplace_back([&] {
			for (int i = 0; i < LOOKUPS || !done.load(); ++i)
			{
				const std::string text = Lookup("res", "A");
				if (text != "de" && text != "en")
					wrong.fetch_add(1);
				if (i > 100 * LOOKUPS)
					break;
			}
		});
	std::thread swapper([&] {
		for (int i = 0; i < SWAPS; ++i)
		{
			// A fresh reference each time, so that the swap drops the last
			// one the list does not hold.
			LanguageObject* next = languages[i % 2];
			AddReference(next);
			EXPECT_EQ(resourceTable.SetCurrentLanguage(&next), nullptr);
		}
		done.store(true);
	});
	swapper.join();
	for (std::thread& reader : readers)
		reader.join();
	EXPECT_EQ(wrong.load(), 0);
	for (LanguageObject* language : languages)
		ReleaseCountedBlock(language, languageInterfaceTable.Free);
	FreeStringResources();
}

} // namespace
} // namespace tarvo
