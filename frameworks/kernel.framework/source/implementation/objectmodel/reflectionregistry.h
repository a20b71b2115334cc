// The reflection registry: the tree of published namespaces, classes and
// functions below the global namespace, and the index of all of them by
// qualified id. Filled on the thread that starts the kernel, read afterwards.
#pragma once

#include "tarvo/hashmap.h"
#include "tarvo/reflectionbase.h"

namespace tarvo
{

using ReflectionMemberMap = HashMap<Id, ReflectionMember*>;

// Makes the global namespace; false when it cannot be made or entered.
Bool InitReflection();
// Frees the whole tree, empties the index and the proxy-class cache.
void FreeReflection();

ReflectionMember* GetGlobalNamespace();
ReflectionMember* FindReflectionMember(const Id& id);
// Every indexed member into the map.
[[nodiscard]] ErrorMarker GetAllReflectionMembers(ReflectionMemberMap* map);

// Enters the module's class registrations, in list order; the first error ends the walk.
[[nodiscard]] ErrorMarker RegisterModuleReflection(ModuleEntity* module);
// What a describe function reports: the class's type and the container's functions.
[[nodiscard]] ErrorMarker AddClassDescription(ReflectionMember* record, const char* typeName, const EntityBase* interfaceEntity,
	ReflectionFunctionDescriptor* descriptors, Int count);

// The names from the outermost container below the global namespace down to
// the member, joined by '.'; cut to the buffer.
void WriteMemberPath(char* buffer, Int size, const ReflectionMember* member);
// The member's text: its path, and for a function its signature.
String* MemberToString(const ReflectionMember* member, const FormatStatement* format);

[[nodiscard]] ErrorMarker InvokeReflectionFunction(const ReflectionFunction* function, void* result, const ValueBlock& arguments);
Result<ReflectionFunction*> GetReflectionFunction(const ReflectionMember* container, const Id& name);
[[nodiscard]] ErrorMarker ForEachReflectionFunction(const ReflectionMember* container, const Id& name, const void* visitor);
// The virtual method at the offset of the interface's class, or null after a stop.
ReflectionFunction* FindMethodByOffset(const void* interfaceEntity, Int offset);

} // namespace tarvo
