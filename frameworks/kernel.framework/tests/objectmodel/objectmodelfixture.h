// Starts the real object model for one test, with the core framework
// registered with the kernel module as at a real start, and the text
// helpers such tests share. A process starts the object model once.
#pragma once

#include <clocale>
#include <string>

#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/errorbase.h"
#include "tarvo/stringfrontends.h"
#include "tarvo/urlref.h"

namespace tarvo::initializationtest
{

class ObjectModelFixture : public InitializationFixture
{
protected:
	KernelRingHandOver _handOver;

	// Registers test modules (fixture.Module, records in the builder) after
	// the kernel's own ones, before all start.
	using ModuleSetUp = void (*)(InitializationFixture& fixture, testkit::TestModuleBuilder& builder);

	explicit ObjectModelFixture(ModuleSetUp setUp = nullptr)
	{
		setlocale(LC_ALL, "C");
		coreFrameworkModule._initializer = nullptr;
		CaptureLines([this, setUp] {
			EXPECT_TRUE(InitObjectModel());
			if (setUp)
				setUp(*this, _builder);
			EXPECT_TRUE(ResolveAndInitializeModules());
		});
	}

	~ObjectModelFixture() override
	{
		CaptureLines([] { FreeObjectModel(); });
	}

	// One reference.
	static String* MakeText(const char* text)
	{
		String* made = nullptr;
		return AppendTextToString(made, text);
	}

	// A new Url (one reference): a text starting with '/' is a system path,
	// any other a Url's text.
	static UrlObject* MakeUrl(const std::string& text)
	{
		UrlObject* url = urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
		AddReference(url);
		String* made = MakeText(text.c_str());
		EXPECT_EQ(text[0] == '/' ? urlInterfaceTable.SetSystemPath(url, made) : urlInterfaceTable.SetUrl(url, made, false), nullptr) << text;
		ReleaseStringRef(made);
		return url;
	}

	// The error's message as UTF-8; "<none>" without error or message.
	static std::string MessageOf(ErrorMarker error)
	{
		// GetMessage gives a reference of the caller's own.
		String* message = error && *error ? (*error)->GetMessage() : nullptr;
		return message ? TakeUtf8(message) : "<none>";
	}

	// True for an error whose object implements the interface of the kind.
	static Bool IsErrorOf(ErrorMarker error, const ObjectInterfaceDeclaration& kind)
	{
		return error && *error && FindInterfaceBlock(*error, kind) != nullptr;
	}

	// The same Url held by a reference of its own.
	static Url MakeUrlRef(const std::string& text)
	{
		UrlObject* made = MakeUrl(text);
		Url held(made);
		ReleaseUrlRef(made);
		return held;
	}

	// The text as UTF-8; the reference is released.
	static std::string TakeUtf8(String* text)
	{
		if (!text)
			return "<null>";
		const ByteArrayResult utf8 = stringInterfaceTable.EncodeUtf8ToArray(text);
		std::string result = utf8._array ? utf8._array->_data : "<unconverted>";
		FreeByteArray(utf8._array);
		ReleaseStringRef(text);
		return result;
	}
};

} // namespace tarvo::initializationtest
