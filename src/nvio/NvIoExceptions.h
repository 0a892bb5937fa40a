// Makes RecreateException copy the exception classes of the transport and the data-access
// core by their exact class, so a pipe or connection error raised again on another thread
// keeps its class.
#pragma once

namespace qn {

// RegisterNvIoExceptionClasses: once per process; later calls do nothing.
void RegisterNvIoExceptionClasses();

}  // namespace qn
