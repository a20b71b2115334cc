// Arbitrary bytes as a "string.txt" read through a memory Url, and as the
// 32-bit characters of a "language.txt" whose name is taken: errors are
// answers, and every table and name is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "implementation/errors/systemerrors.h"
#include "implementation/host/systemservicehooks.h"
#include "implementation/strings/stringresource_impl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"

using namespace tarvo;

namespace
{

struct Started : initializationtest::ObjectModelFixture
{
	void TestBody() override {}
};

void ParseStringFile(const uint8_t* input, size_t size)
{
	IoMemoryObject* memory = ioMemoryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (!memory || (size > 0 && ioMemoryInterfaceTable.Write(memory, 0, input, Int(size))))
		abort();
	UrlObject* url = ioMemoryInterfaceTable.GetUrl(memory);
	if (!url)
		abort();
	const Result<StringResourceObject*> parsed = GetResourceSlots().ParseResourceFile(url);
	if (parsed._value)
	{
		ObjectArray pairs;
		if (GetStringResourceSlots().GetAllStrings(parsed._value, pairs))
			abort();
		for (Int i = 0; i + 1 < pairs.GetCount(); i += 2)
		{
			ReleaseCStringRef(static_cast<CString*>(pairs[i]));
			ReleaseStringRef(static_cast<String*>(pairs[i + 1]));
		}
		ReleaseCountedBlock(parsed._value, GetStringResourceSlots().Free);
	}
	ReleaseUrlRef(url);
	ReleaseIoMemoryRef(memory);
}

void TakeName(const uint8_t* input, size_t size)
{
	std::vector<Utf32Char> characters(size / 4);
	if (!characters.empty())
		memcpy(characters.data(), input, characters.size() * 4);
	const Result<String*> name = ExtractLanguageName(characters.data(), Int(characters.size()));
	if (name._value)
		ReleaseStringRef(name._value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	static Started* started = new Started;
	static_cast<void>(started);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
	ParseStringFile(input, size);
	TakeName(input, size);
	// The errors handed over go, so that the leak check has no cause to scan.
	ReleaseRingErrors(&GetSharedErrorRing());
	return 0;
}
