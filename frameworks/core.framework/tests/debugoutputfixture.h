// Shared set-up for tests of debug output: a clean output state, an injectable
// debugger, and doubles for the host's binding state and output slots.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvo/corebindings.h"
#include "tarvo/debugglobals.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"

namespace tarvo::testing
{

class DebugOutputFixture : public ::testing::Test
{
protected:
	DebugOutputFixture()
		: _savedTable(systemMethodTable), _savedDetector(internal::detectDebugger), _savedBreak(g_enableDebugBreak)
	{
		_current = this;
		debuggerAttached = false;
		internal::detectDebugger = [] { return debuggerAttached; };
		internal::ResetDebugOutput();
		SetConsoleOutputDisabled(false);
	}

	~DebugOutputFixture() override
	{
		SetBindingInitialized(systemBinding, false);
		SetBindingInitialized(threadServicesBinding, false);
		systemMethodTable = _savedTable;
		internal::detectDebugger = _savedDetector;
		internal::ResetDebugOutput();
		SetConsoleOutputDisabled(false);
		g_enableDebugBreak = _savedBreak;
		_current = nullptr;
	}

	// Sets or clears state bit 0x4 on the binding and on a definition of its own.
	static void SetBindingInitialized(InterfaceBinding& binding, bool initialized, bool definitionInitialized = true)
	{
		static EntityBase systemDefinition{};
		static EntityBase threadDefinition{};
		EntityBase& definition = &binding == &systemBinding ? systemDefinition : threadDefinition;
		definition._flags = initialized && definitionInitialized ? 0x4 : 0;
		binding._flags = initialized ? (binding._flags | 0x4) : (binding._flags & ~0x4u);
		binding._definition = initialized ? &definition : nullptr;
	}

	// Slot 0 and slot 1 doubles.
	void InstallHostOutput(UInt32 mask)
	{
		_hostMask = mask;
		systemMethodTable.WriteOutput = [](const char* line) { _current->_hostLines.emplace_back(line); };
		systemMethodTable.GetOutputChannels = [] {
			++_current->_maskQueries;
			return _current->_hostMask;
		};
	}

	static inline bool debuggerAttached = false;

	std::vector<std::string> _hostLines;
	int _maskQueries = 0;
	UInt32 _hostMask = 0;

private:
	static inline DebugOutputFixture* _current = nullptr;
	SystemMethodTable _savedTable;
	Bool (*_savedDetector)();
	Bool _savedBreak;
};

} // namespace tarvo::testing
