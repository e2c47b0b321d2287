"""Panics and allocation failures at the boundary, and the handle a panic
under a lock poisons, reached through the test-only probe extension."""
import pytest


@pytest.mark.parametrize("call, message", [
    (lambda P: P.panic("boom"), "boom"),
    (lambda P: P.panic_without_text(), "panic at ffi boundary"),
])
def test_panics_become_panic_exception(probe, call, message):
    with pytest.raises(BaseException) as info:
        try:
            call(probe.Probe)
        except Exception:  # must not catch it
            pytest.fail("PanicException was caught as an Exception")
    panic = type(info.value)
    assert panic.__name__ == "PanicException"
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert str(info.value) == message


def test_allocation_failure_is_memory_error(probe):
    with pytest.raises(MemoryError):
        probe.Probe.bad_alloc()


def test_a_panic_under_a_lock_poisons_the_handle_for_good(probe):
    vault = probe.Probe.vault()
    assert vault.bump() == 1
    with pytest.raises(BaseException) as info:
        vault.poison()
    assert str(info.value) == "failed while holding the counter"
    for _ in range(2):
        with pytest.raises(BaseException) as info:
            vault.bump()
        assert type(info.value).__name__ == "PanicException"
        assert "poisoned" in str(info.value)
    # Other objects are unaffected.
    assert probe.Probe.vault().bump() == 1
