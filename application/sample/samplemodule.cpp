// The sample module library of the bundle's module folder: one execution,
// built on "tarvo.ExecutionBaseClass", that the host runs after its start and
// that shows its greeting in the current language.
#include <cstdio>
#include <cstring>

#include "tarvo/arrayadapter.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/string.h"

namespace tarvo::sample
{
constinit ModuleEntity sampleModule{};
} // namespace tarvo::sample

TARVO_TRANSLATION_UNIT(tarvo::sample::sampleModule)

namespace tarvo::sample
{
namespace
{

constexpr const char* EXECUTION_ID = "net.tarvo.sample.SampleExecution";

// One reference; null without memory.
CString* MakeCText(const char* text)
{
	CString* made = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (made && cstringInterfaceTable.SetChars(made, text, Int(strlen(text))))
	{
		ReleaseCStringRef(made);
		return nullptr;
	}
	return made;
}

// The text of "Greeting" in "sample.module" of the current language.
void ShowGreeting()
{
	CString* resource = MakeCText("net.tarvo.sample");
	CString* symbol = MakeCText("Greeting");
	const Result<String*> text = resource && symbol ? resourceTable.LoadStringResources(resource, symbol) : Result<String*>{nullptr, nullptr};
	const ByteArrayResult utf8 = text._value ? stringInterfaceTable.EncodeUtf8ToArray(text._value) : ByteArrayResult{nullptr, nullptr};
	char line[512];
	snprintf(line, sizeof(line), "Sample greeting: %s", utf8._array ? utf8._array->_data : "unavailable");
	DebugOutput(OUTPUT_DIAGNOSTIC, line, __LINE__, __FILE__);
	FreeByteArray(utf8._array);
	if (text._value)
		ReleaseStringRef(text._value);
	if (symbol)
		ReleaseCStringRef(symbol);
	if (resource)
		ReleaseCStringRef(resource);
}

void RunSample(void* /*self*/)
{
	DebugOutput(OUTPUT_DIAGNOSTIC, "net.tarvo.sample: the sample execution runs", __LINE__, __FILE__);
	ShowGreeting();
}

// Only Run is overridden; IsCancelled and Cancel stay the base class's.
const MethodSlot sampleMethods[] = {reinterpret_cast<MethodSlot>(&RunSample), nullptr, nullptr};
const ComponentMethods sampleBlock[] = {{&executionInterfaceDeclaration, sampleMethods, 3}};
const ObjectInterfaceDeclaration* const sampleInterfaces[] = {&executionInterfaceDeclaration};

ComponentDefinition sampleComponent{};
constinit ObjectDeclaration executionBaseClass{};
constinit EntityReference executionBaseReference{};
ClassDefinition sampleClassDefinition{};
constinit InitializationEntity fileExecution{};

const Id& ExecutionClassesId()
{
	static const Id id("tarvo.ExecutionClasses");
	return id;
}

// Files the class under its own id, so that the host's test thread runs it.
Bool FileSampleExecution()
{
	ClassImpl* cls = sampleClassDefinition._class;
	const DataType* type = GetClassReferenceType();
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(ExecutionClassesId());
	if (!cls || !type || !point)
		return false;
	Data value;
	if (value.Set(type, &cls))
		return false;
	return extensionPointInterfaceTable.AddExtension(point, Id(EXECUTION_ID), value) == nullptr;
}

void RemoveSampleExecution()
{
	if (ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(ExecutionClassesId()))
		extensionPointInterfaceTable.RemoveExtension(point, Id(EXECUTION_ID));
}

const bool registered = [] {
	DefineModule(&sampleModule, "net.tarvo.sample", &PRIVATE_TARVO_UNIT, 0);
	sampleComponent._interfaces = sampleInterfaces;
	sampleComponent._interfaceCount = 1;
	sampleComponent._alignment = 1;
	sampleComponent._methods = sampleBlock;
	sampleComponent._methodBlockCount = 1;
	DefineComponent(sampleComponent, EXECUTION_ID, &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&executionBaseClass, EntityBase::KIND::OBJECT, "tarvo.ExecutionBaseClass", &PRIVATE_TARVO_UNIT, 0);
	ReferenceObject(&executionBaseReference, &PRIVATE_TARVO_UNIT, "tarvo.ExecutionBaseClass", "tarvo/execution", false);
	DefineClass(sampleClassDefinition, EXECUTION_ID, &PRIVATE_TARVO_UNIT, 0, &sampleComponent, &executionBaseClass);
	DefineInitialization(&fileExecution, TARVO_UNIT_PATH, &FileSampleExecution, &RemoveSampleExecution, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
} // namespace tarvo::sample
