import qel_ffi


def test_module_imports():
    assert qel_ffi.__name__ == "qel_ffi"
