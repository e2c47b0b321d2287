"""Quickstart: import the kernel module."""
import qel_ffi

print("qel_ffi loaded from", qel_ffi.__file__)
