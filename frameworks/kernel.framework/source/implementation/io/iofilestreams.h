// The file connection ("tarvo.IoConnectionFileClass"), which owns the
// open-file state, and the file input, output and in/out streams opened on it.
#pragma once

#include "implementation/io/iofilestate.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/iostreams.h"

namespace tarvo
{

extern ComponentDefinition fileConnectionComponent;

struct FileConnectionData
{
	void* _self;
	IoFileState _state;
};

struct FileStreamData
{
	void* _self;
	// Held: the stream keeps its connection alive.
	void* _connection;
	// The connection's state while this stream's file is open; null after
	// the close, so that a later stream's file on the connection stays its own.
	IoFileState* _state;
	// What a closed stream works on: no file, the file's Url (not held).
	IoFileState _closed;
};

// A new file connection for the Url (one reference), or the error.
Result<void*> OpenFileConnection(const UrlObject* url);

// Each opens the connection's file in its mode and a stream on it that holds
// the connection; a connection whose file is open already is refused.
Result<InputStreamInterface*> OpenFileInputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags);
Result<OutputStreamInterface*> OpenFileOutputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags);
Result<InOutputStreamInterface*> OpenFileInOutputStream(FileConnectionData& connection, OPENSTREAMFLAGS flags);

} // namespace tarvo
