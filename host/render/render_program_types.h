#pragma once
// The names of the GPU program records and the callback types a program type
// passes, without their definitions (host/render/render_programs.h has those), for
// code that only names them: tables of declarations and shared callbacks.
#include <cstdint>

class GpuProgramType;
class ShaderObject;
class ShaderParameterMap;
class CompilationEnvironment;
class GpuParameterStructType;
class GpuProgramPipeline;
class GpuValueType;
class DrawBindings;
struct ProgramPermutation;
struct CompiledProgramInitializer;
struct StaticTypeLayout;

using CreateInstanceFunction = ShaderObject* (*)();
using CreateCompiledFunction = ShaderObject* (*)(const CompiledProgramInitializer& Initializer);
using EnvironmentHookFunction = void (*)(const ProgramPermutation& Permutation,
                                         CompilationEnvironment& Environment);
using CompileFilterFunction = bool (*)(const ProgramPermutation& Permutation);
using FifthCallbackFunction = bool (*)();

// The operations of a value type that only a value type passes.
using VertexParameterFactory = void* (*)(int32_t Stage, const ShaderParameterMap& Map);
using VertexParameterLayoutFunction = const StaticTypeLayout* (*)(int32_t Stage);
using VertexElementBindingsFunction = void (*)(int32_t Stage, const void* Parameters, const ShaderObject* Program,
                                               const void* Instance, DrawBindings& Bindings);
using GpuValueOperation = void (*)();
