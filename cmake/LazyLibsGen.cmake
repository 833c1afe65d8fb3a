# Makes the entry points of the libraries opened at their first call
# (core/src/platform/lazy_libs.*) from their one list:
#   cmake -DLIST=lazy_libs.list -DOUT_DIR=<dir> -P LazyLibsGen.cmake
# writes <dir>/lazy_libs.S, one entry per listed function in the list's
# order, and <dir>/lazy_libs_table.inc, the same libraries and functions as
# QV_LAZY_LIBRARY(soname, package) and QV_LAZY_ENTRY(library, name) lines in
# that order, for the binder and its test.
cmake_minimum_required(VERSION 3.25)
if(NOT LIST OR NOT OUT_DIR)
  message(FATAL_ERROR "LazyLibsGen.cmake needs LIST and OUT_DIR")
endif()

file(STRINGS ${LIST} lines)
set(tags "")
set(table "// Made by the build from lazy_libs.list; edit that file instead.\n")
set(entries "")
set(slots "")
set(index 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  separate_arguments(words UNIX_COMMAND "${line}")
  list(LENGTH words count)
  list(GET words 0 first)
  if(first STREQUAL "library")
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "${LIST}: \"${line}\" is not \"library TAG SONAME PACKAGE\"")
    endif()
    list(GET words 1 tag)
    list(GET words 2 soname)
    list(GET words 3 package)
    if(tag IN_LIST tags)
      message(FATAL_ERROR "${LIST}: the library ${tag} is named twice")
    endif()
    list(APPEND tags ${tag})
    string(APPEND table "QV_LAZY_LIBRARY(\"${soname}\", \"${package}\")\n")
    continue()
  endif()
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "${LIST}: \"${line}\" is not \"TAG FUNCTION\"")
  endif()
  list(GET words 1 name)
  list(FIND tags ${first} library)
  if(library LESS 0)
    message(FATAL_ERROR "${LIST}: ${name} names the library ${first} before a \"library ${first}\" line")
  endif()
  if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${LIST}: \"${name}\" is not a function name")
  endif()
  if(" ${seen} " MATCHES " ${name} ")
    message(FATAL_ERROR "${LIST}: ${name} is listed twice")
  endif()
  string(APPEND seen " ${name}")
  math(EXPR offset "${index} * 8")
  string(APPEND entries
    "        .globl ${name}\n"
    "        .type ${name}, @function\n"
    "${name}:\n"
    "        jmp *qv_lazy_table+${offset}(%rip)\n"
    "        .size ${name}, .-${name}\n"
    ".Lbind_${index}:\n"
    "        movl $${index}, %r11d\n"
    "        jmp .Lbind\n")
  string(APPEND slots "        .quad .Lbind_${index}\n")
  string(APPEND table "QV_LAZY_ENTRY(${library}, ${name})\n")
  math(EXPR index "${index} + 1")
endforeach()

set(stubs [=[// Made by the build from lazy_libs.list; edit that file instead.
//
// Entry points of shared libraries that only some commands need (libssh
// with its Kerberos and zlib dependencies, libssl, libargon2, libcrypto),
// bound the first time one of a library's functions is called: the library
// is opened then, so a command that never uses it does not load it at
// start. Each entry jumps through its slot of qv_lazy_table; a slot starts
// at the entry's binder, which saves the argument registers, has lazy_libs.cpp
// fill the slots of that library and jumps on. x86-64 System V only.
        .text
]=])
string(APPEND stubs "${entries}" [=[
.Lbind:
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax
        pushq %r11
        subq $136, %rsp
        movdqu %xmm0, 0(%rsp)
        movdqu %xmm1, 16(%rsp)
        movdqu %xmm2, 32(%rsp)
        movdqu %xmm3, 48(%rsp)
        movdqu %xmm4, 64(%rsp)
        movdqu %xmm5, 80(%rsp)
        movdqu %xmm6, 96(%rsp)
        movdqu %xmm7, 112(%rsp)
        movl %r11d, %edi
        call qv_lazy_bind
        movdqu 0(%rsp), %xmm0
        movdqu 16(%rsp), %xmm1
        movdqu 32(%rsp), %xmm2
        movdqu 48(%rsp), %xmm3
        movdqu 64(%rsp), %xmm4
        movdqu 80(%rsp), %xmm5
        movdqu 96(%rsp), %xmm6
        movdqu 112(%rsp), %xmm7
        addq $136, %rsp
        popq %r11
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        leaq qv_lazy_table(%rip), %r10
        jmp *(%r10,%r11,8)

        .data
        .balign 8
        .globl qv_lazy_table
        .hidden qv_lazy_table
qv_lazy_table:
]=] "${slots}" [=[

        .section .note.GNU-stack,"",@progbits
]=])

# Written only when changed, so an edit of a comment in the list rebuilds nothing.
foreach(pair "lazy_libs.S;stubs" "lazy_libs_table.inc;table")
  list(GET pair 0 file)
  list(GET pair 1 var)
  set(old "")
  if(EXISTS ${OUT_DIR}/${file})
    file(READ ${OUT_DIR}/${file} old)
  endif()
  if(NOT old STREQUAL "${${var}}")
    file(WRITE ${OUT_DIR}/${file} "${${var}}")
  endif()
endforeach()
