// A module library whose module record publishes a namespace function, a
// class with a static function, the same class again (which fails and ends
// the module's list) and a class after it. Its exit observer looks them up in
// the reflection registry, calls the functions and asks for a proxy class of
// an interface that has no proxy, and prints what it sees.
#include <cstdio>
#include <string>

#include "exitobserver.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypelib.h"
#include "tarvo/entity.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/reflectionbase.h"
#include "tarvo/string.h"

namespace
{
constinit tarvo::ModuleEntity reflectionModule{};
}

TARVO_TRANSLATION_UNIT(reflectionModule)

namespace
{

using namespace tarvo;

constinit InitializationEntity reflectionStart{};
constexpr SourceLocation REFLECTION_LOCATION{"lib_reflection", 1, nullptr};

Int Twice(Int value)
{
	return 2 * value;
}

// Unpacks one call for Invoke: callee is the address the descriptor stores for Twice,
// arguments._first points at the Int itself, and result must point at an Int. The argument count
// is not checked here.
void CallWithInt(const void* callee, void* result, const ValueBlock& arguments)
{
	const auto function = reinterpret_cast<Int (*)(Int)>(const_cast<void*>(callee));
	*static_cast<Int*>(result) = function(*static_cast<const Int*>(arguments._first));
}

// The parameter description keeps this Id's address, so it is a static that outlives every call
// and is built on first use.
const Id& IntText()
{
	static const Id text("Int");
	return text;
}

// Reports Twice(Int) for a namespace and a class alike.
ErrorMarker DescribeTwice(ReflectionMember* record, AddClassDescriptionFunction add)
{
	// One description serves twice: as the descriptor's own value type below and, once appended,
	// as the single parameter of Twice.
	const ReflectionParameter integer{0, dataTypeLibTable.FindDataType(Id("tarvo.Int")), &IntText(), 0};
	ReflectionFunctionDescriptor twice{"Twice", REFLECTIONKIND::FUNCTION, integer, {}, reinterpret_cast<void*>(&Twice), -1, &CallWithInt};
	if (!twice._parameters.Append(integer))
		return CreateErrorAtLocation(&REFLECTION_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return add(record, nullptr, nullptr, &twice, 1);
}

constexpr const char* PATH = "net.tarvo.test.reflection";
// The entries are defined last to first because each holds the address of the next; the list
// itself runs functions, probeClass, again, later.
ReflectionClassRegistration later{PATH, "Later", nullptr, nullptr, nullptr};
ReflectionClassRegistration again{PATH, "Probe", nullptr, nullptr, &later};
ReflectionClassRegistration probeClass{PATH, "Probe", nullptr, &DescribeTwice, &again};
// With no class name the entry stands for the namespace PATH, so DescribeTwice adds Twice there
// directly.
ReflectionClassRegistration functions{PATH, nullptr, nullptr, &DescribeTwice, &probeClass};

// Takes the string's reference.
std::string TextOf(String* s)
{
	std::string text;
	// A null string counts as length 0 and gives an empty text. Each character is cut to a char,
	// so only single-byte text comes through unchanged.
	const Int length = s ? stringInterfaceTable.GetLength(s) : 0;
	for (Int i = 0; i < length; ++i)
		text += char(stringInterfaceTable.GetChar(s, i));
	if (s)
		ReleaseStringRef(s);
	return text;
}

// The marker points at the error pointer, hence the double dereference; TextOf releases the string
// that GetMessage returns.
std::string ErrorMessage(ErrorMarker error)
{
	return TextOf((*error)->GetMessage());
}

void PrintFound(const char* id)
{
	const ReflectionMember* member = reflectionMemberTable.Find(Id(id));
	if (member)
		fprintf(stderr, "found '%s' kind %u\n", id, unsigned(reflectionMemberTable.GetKind(member)));
	else
		fprintf(stderr, "found '%s' none\n", id);
}

// Calls Twice through the registry alone: GetFunction finds it by name, Invoke reaches it through
// CallWithInt, and an argument of 21 prints as 42.
void PrintCall(const char* containerId)
{
	const ReflectionMember* container = reflectionMemberTable.Find(Id(containerId));
	const Result<ReflectionFunction*> function = reflectionContainerTable.GetFunction(container, Id("Twice"));
	if (function._error)
	{
		fprintf(stderr, "call in %s: %s\n", containerId, ErrorMessage(function._error).c_str());
		return;
	}
	const Int argument = 21;
	Int result = 0;
	const ErrorMarker error = reflectionFunctionTable.Invoke(function._value, &result, ValueBlock{&argument, 1});
	// Built before the error is looked at, since both outcomes print it.
	const std::string text = TextOf(reflectionMemberTable.ToString(function._value, nullptr));
	// The round trip from function to id and back must end at the same object, not merely at one
	// with an equal name.
	const Bool filed = reflectionMemberTable.Find(reflectionMemberTable.GetId(function._value)) == function._value;
	if (error)
		fprintf(stderr, "call %s: %s\n", text.c_str(), ErrorMessage(error).c_str());
	else
		fprintf(stderr, "call %s: %lld, filed under its id: %s\n", text.c_str(), static_cast<long long>(result), filed ? "yes" : "no");
}

// Runs as the exit observer; the null it returns at the end reports no error to the run loop.
ErrorMarker PrintRegistry(void* /*data*/)
{
	for (const char* id : {"", "net", "net.tarvo.test.reflection", "net.tarvo.test.reflection.Probe", "net.tarvo.test.reflection.Later"})
		PrintFound(id);
	// The block is untyped: its _first is an array of member pointers, which the loop casts back
	// before reading each name.
	const ValueBlock containers = reflectionNamespaceTable.GetContainers(reflectionNamespaceTable.GetGlobalNamespace());
	std::string names;
	for (Int i = 0; i < containers._count; ++i)
		names += " " + std::string(reflectionMemberTable.GetName(static_cast<ReflectionMember* const*>(containers._first)[i]).GetCString());
	fprintf(stderr, "global containers:%s\n", names.c_str());
	PrintCall("net.tarvo.test.reflection");
	PrintCall("net.tarvo.test.reflection.Probe");
	const ObjectInterfaceDeclaration* const interfaces[] = {&executionInterfaceDeclaration};
	const Result<ClassImpl*> proxy = reflectionProxyTable.GetProxyClass(ValueBlock{interfaces, 1});
	if (proxy._error)
		fprintf(stderr, "proxy: %s\n", ErrorMessage(proxy._error).c_str());
	else
		fprintf(stderr, "proxy: a class\n");
	return nullptr;
}

// Start-up only adds the observer and leaves the lookups to the end of the run loop. A failed add
// becomes the initialisation's own result.
Bool AddRegistryObserver()
{
	return AddExitObserver(&PrintRegistry);
}

void Nothing() {}

const bool registered = [] {
	DefineModule(&reflectionModule, "net.tarvo.test.reflection", &PRIVATE_TARVO_UNIT, 0);
	// The module record holds just the head of the list; the other three entries are reached
	// through their links.
	reflectionModule._reflectionClasses = &functions;
	DefineInitialization(&reflectionStart, TARVO_UNIT_PATH, &AddRegistryObserver, &Nothing, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
