"""Type information for the qel_ffi extension module.

Every parameter can be passed by position or by keyword, under the name given
here; `Korvane.knowledge_add_edge` is the one exception, as its first
parameter is named `from` (pass it by position). A parameter typed
`Sequence[str]` takes a list, a tuple or any other sequence of str, but not a
single str.

The dicts the methods return are described by the TypedDicts below. They exist
only for type checkers: import them under `typing.TYPE_CHECKING`. Their key
order is not fixed; index them by key.
"""

from collections.abc import Sequence
from typing import Any, Literal, NotRequired, Self, TypeAlias, TypedDict, final, type_check_only

__all__ = ["Korvane", "Agent", "Pipeline", "PipelineResult"]

_Tier: TypeAlias = Literal["Hot", "Warm", "Cold", "Archive"]
_PacketType: TypeAlias = Literal[
    "Input",
    "LlmRaw",
    "Extraction",
    "Decision",
    "ToolCall",
    "ToolResult",
    "Action",
    "Feedback",
    "Contradiction",
    "StateChange",
]
_AgentStatus: TypeAlias = Literal[
    "registered", "running", "suspended", "waiting", "completed", "failed", "terminated"
]
_AgentPhase: TypeAlias = Literal["Registered", "Active", "Suspended", "ReadOnly", "Terminating"]
_Outcome: TypeAlias = Literal["Success", "Denied", "Failed", "Skipped", "Pending"]
_Grade: TypeAlias = Literal["A+", "A", "B", "C", "D", "F"]
# A trust score's grade: "N/A" while the audit log it reads holds no entry.
_TrustGrade: TypeAlias = Literal["A+", "A", "B", "C", "D", "F", "N/A"]
_Effect: TypeAlias = Literal["allow", "deny", "require_approval"]
_CodeSystem: TypeAlias = Literal["icd10", "cpt", "unknown"]
_CognitivePhase: TypeAlias = Literal[
    "idle", "perceiving", "retrieving", "reasoning", "reflecting", "acting", "complete"
]

# Raised when a call fails in a way the code does not anticipate (a broken
# invariant, a lock poisoned by an earlier such failure). It derives from
# BaseException, so `except Exception` does not catch it, and it is not an
# attribute of the module: catch BaseException and look at the type's name.
@type_check_only
class PanicException(BaseException): ...

# Memory and sessions

@type_check_only
class Packet(TypedDict):
    cid: str
    text: str
    packet_type: _PacketType
    timestamp: int
    entities: list[str]
    tags: list[str]
    namespace: str | None
    session_id: str | None
    tier: _Tier

# Kernel queries and administration

@type_check_only
class TrustBreakdown(TypedDict):
    total: int
    memory_integrity: int
    audit_completeness: int
    authorization_coverage: int
    decision_provenance: int
    operational_health: int

@type_check_only
class KernelStats(TypedDict):
    total_packets: int
    total_agents: int
    total_sessions: int
    total_audit_entries: int
    active_agents: int
    active_sessions: int
    namespaces: int

@type_check_only
class NamespaceInfo(TypedDict):
    name: str
    packet_count: int
    agents: list[str]

@type_check_only
class SessionInfo(TypedDict):
    session_id: str
    agent_id: str
    namespace: str
    label: str | None
    # The session's writes, not its packets: five identical writes in one
    # millisecond count 5, while search_session finds the one packet they stored.
    packet_count: int
    total_tokens: int
    started_at: int
    ended_at: int | None
    is_active: bool
    tier: _Tier

@type_check_only
class AgentSummary(TypedDict):
    pid: str
    name: str
    status: _AgentStatus
    namespace: str
    total_packets: int
    total_tokens: int
    total_cost_usd: float
    memory_used_packets: int
    memory_quota_packets: int
    active_sessions: int
    model: str | None
    role: str | None
    phase: _AgentPhase

@type_check_only
class AgentDetail(AgentSummary):
    registered_at: int
    last_active_at: int

@type_check_only
class AgentAuditEntry(TypedDict):
    audit_id: str
    timestamp: int
    operation: str
    agent_pid: str
    target: str | None
    outcome: _Outcome

@type_check_only
class AuditEntry(AgentAuditEntry):
    reason: str | None
    error: str | None
    duration_us: int | None

@type_check_only
class KernelHealth(TypedDict):
    healthy: bool
    total_packets: int
    total_agents: int
    total_audit_entries: int
    memory_pressure: float
    warnings: list[str]

# Knowledge graph and retrieval

@type_check_only
class KnowledgeHit(TypedDict):
    id: str
    score: float
    channels: list[str]
    packet_cids: list[str]

@type_check_only
class Fact(TypedDict):
    text: str
    source_cid: str
    entity_id: str
    relevance_score: float
    tier: _Tier
    namespace: str
    # Both present exactly when the loaded grounding table has an entry for
    # the entity under "conditions", else under "procedures": one whose name
    # equals the entity id, contains it or is contained in it, both
    # lower-cased with the full Unicode mapping ("ÉCLAIR" finds "éclair", but
    # "straße" does not find "STRASSE"), final "ς" and "σ" as one letter.
    # Other categories are not looked in.
    grounded_code: NotRequired[str]
    grounded_desc: NotRequired[str]

@type_check_only
class KnowledgeRetrieval(TypedDict):
    facts_included: int
    tokens_used: int
    prompt_context: str
    source_cids: list[str]
    entities: list[str]

@type_check_only
class RagRetrieval(KnowledgeRetrieval):
    facts: list[Fact]
    total_retrieved: int
    channels_used: list[str]
    warnings: list[str]

@type_check_only
class IngestReport(TypedDict):
    entities_upserted: int
    total_entities: int
    contradiction_detected: bool
    interference_score: float
    warnings: list[str]

@type_check_only
class ContradictionReport(TypedDict):
    has_contradictions: bool
    interference_score: float
    phase_delta: float
    warnings: list[str]

@type_check_only
class CompiledKnowledge(TypedDict):
    cid: str
    insight: str
    confidence: float
    reasoning_steps: int

# Grounding, claims and judgment

@type_check_only
class GroundingCode(TypedDict):
    code: str
    desc: str
    system: _CodeSystem

@type_check_only
class ConfirmedClaim(TypedDict):
    item: str
    code: str
    code_desc: str
    quote: str
    reason: str

@type_check_only
class RejectedClaim(TypedDict):
    item: str
    code: str
    outcome: Literal["rejected"]
    reason: str

@type_check_only
class ClaimVerification(TypedDict):
    confirmed: list[ConfirmedClaim]
    rejected: list[RejectedClaim]
    confirmed_count: int
    rejected_count: int
    needs_review_count: int
    total: int
    validity_ratio: float
    warnings: list[str]
    trust_score: int
    trust_grade: _TrustGrade
    claim_validity: int

@type_check_only
class JudgmentDimensions(TypedDict):
    """The eight dimension values, each from 0 to 1."""

    cid_integrity: float
    audit_coverage: float
    access_control: float
    evidence_quality: float
    claim_coverage: float
    temporal_freshness: float
    contradiction_score: float
    source_credibility: float

@type_check_only
class JudgmentPoints(TypedDict):
    """The eight weighted points, each from 0 to 20."""

    cid_integrity: int
    audit_coverage: int
    access_control: int
    evidence_quality: int
    claim_coverage: int
    temporal_freshness: int
    contradiction_score: int
    source_credibility: int

@type_check_only
class Judgment(TypedDict):
    score: int
    grade: _Grade
    explanation: str
    operations_analyzed: int
    warnings: list[str]
    dimensions: JudgmentDimensions
    weighted: JudgmentPoints

@type_check_only
class ClaimJudgment(Judgment):
    confirmed_count: int
    rejected_count: int
    validity_ratio: float

# Perception, logic and cognition

@type_check_only
class Observation(TypedDict):
    cid: str
    entities: list[str]
    quality_score: int
    quality_grade: _Grade
    warnings: list[str]
    timestamp: int

@type_check_only
class PerceivedContext(TypedDict):
    memories: list[Packet]
    total_found: int
    judgment: Judgment
    namespace: str
    active_session: str | None

@type_check_only
class Plan(TypedDict):
    goal: str
    plan_cid: str | None
    step_count: int
    progress: float

@type_check_only
class Reflection(TypedDict):
    quality_score: int
    grade: _Grade
    evidence_coverage: float
    coherence: float
    completeness: float
    weaknesses: list[str]
    suggestions: list[str]
    should_reconsider: bool

@type_check_only
class CycleResult(TypedDict):
    cycle_number: int
    observation_cid: str | None
    facts_retrieved: int
    reasoning_steps: int
    quality_score: int
    contradiction_detected: bool
    decision_cid: str | None
    warnings: list[str]

@type_check_only
class CognitiveReport(TypedDict):
    agent_pid: str
    namespace: str
    total_cycles: int
    total_observations: int
    total_reasoning_steps: int
    total_decisions: int
    contradictions_detected: int
    compilations: int
    final_quality_score: int

# Governance

@type_check_only
class PolicyDecision(TypedDict):
    allowed: bool
    effect: _Effect
    reason: str
    matched_rule: str | None
    requires_approval: bool

@type_check_only
class Capability(TypedDict):
    token_id: str
    issuer: str
    subject: str
    actions: list[str]
    resources: list[str]
    expires_at: int

@type_check_only
class DelegatedCapability(Capability):
    parent_token_id: str

@type_check_only
class ActionReceipt(TypedDict):
    record_id: str
    action: str
    outcome: str
    timestamp: int

@type_check_only
class ActionRecord(TypedDict):
    record_id: str
    intent: str
    action: str
    target: str
    agent_pid: str
    outcome: str
    confidence: float | None
    regulations: list[str]
    timestamp: int

@type_check_only
class InteractionReceipt(TypedDict):
    id: str
    itype: str
    target: str
    timestamp: int

@type_check_only
class InteractionRecord(TypedDict):
    id: str
    agent_pid: str
    itype: str
    target: str
    operation: str
    status: str
    duration_ms: int
    tokens: int | None
    cost_usd: float | None
    timestamp: int

# Folders

@type_check_only
class FolderInfo(TypedDict):
    namespace: str
    owner: str
    description: str
    entry_count: int
    created_at: int

@type_check_only
class EngineStats(TypedDict):
    folders: int
    tools: int
    policies: int

@final
class Korvane:
    def __new__(cls, provider: str, model: str, api_key: str, endpoint: str | None = None) -> Self: ...

    # Construction
    # Raises RuntimeError naming a KORVANE_LLM_ variable that is set but not
    # valid UTF-8 (as do from_config and from_config_str when the korvane
    # section takes those variables).
    @staticmethod
    def from_env() -> Korvane: ...
    @staticmethod
    def custom(endpoint: str, model: str, token: str) -> Korvane: ...
    # from_config and from_config_str use the korvane section's provider,
    # model, api_key and endpoint as written: api_key with endpoint (the
    # provider unused) or with provider, the model "gpt-4o" when none is
    # written. A section writing some of the four but no such pair raises
    # RuntimeError naming the missing key ("Failed to load config:
    # korvane.endpoint needs korvane.api_key ..."); only a section writing
    # none of them takes the KORVANE_LLM_ variables, as from_env does.
    @staticmethod
    def from_config(path: str) -> Korvane:
        """Load a Korvane from a korvane.yaml file path."""
    @staticmethod
    def from_config_str(yaml: str) -> Korvane:
        """Load a Korvane from a YAML string."""
    # Returns the tree text; it prints nothing.
    def storage_tree(self) -> str:
        """Print the storage zone layout as a tree string."""

    # Kernel queries and direct access
    def packet_count(self) -> int:
        """Total packets in the kernel across all namespaces."""
    def namespace_packet_count(self, namespace: str) -> int:
        """Packets in a specific namespace."""
    def audit_count(self) -> int:
        """Total audit log entries."""
    def agent_count(self) -> int:
        """Number of registered agents."""
    def denied_count(self) -> int:
        """Count denied operations in audit log."""
    # The packet's text, or "DENIED:{why}", "FAILED:{why}" or
    # "error:invalid_cid:{text}": a failure is answered, never raised.
    def try_read(self, agent_pid: str, packet_cid_str: str) -> str:
        """Try to read a packet by CID from a specific agent's perspective."""
    # "Success", "Denied" (a caller that does not own the namespace) or "Failed"
    # (an unknown grantee): a refusal is answered, not raised.
    # Guards only memory_recall and try_read; searches and retrieval read any
    # namespace.
    def grant_access(self, owner_pid: str, namespace: str, grantee_pid: str) -> _Outcome:
        """Grant read access from one agent's namespace to another agent."""
    # (True, 0) in every state the calls can reach. With no agent active (none
    # registered, or each suspended or terminated) it first registers one
    # named "system".
    def integrity_check(self) -> tuple[bool, int]:
        """Run kernel integrity check. Returns (ok, error_count)."""
    # Its CID, or "error" (not an exception) when the kernel refuses the write.
    def write_packet(self, agent_pid: str, content: str, user: str, pipe: str) -> str:
        """Write a raw packet to a namespace (for stress testing)."""
    # The agent's namespace is "ns:{name}": agents of one name share it, reading
    # and writing each other's packets and granting access to it.
    def register_agent(self, name: str) -> str:
        """Register an agent directly and return its PID."""
    def trust_breakdown(self) -> TrustBreakdown:
        """Get trust score breakdown as dict."""

    # Memory and sessions
    def create_session(self, agent_pid: str, label: str | None = None) -> str:
        """Create a session for an agent. Returns session_id."""
    def close_session(self, agent_pid: str, session_id: str) -> None:
        """Close a session."""
    # packet_type is a snake_case name ("decision", "llm_raw", ...); any other
    # text, a PascalCase name included, stores an Input packet.
    def memory_write(
        self,
        agent_pid: str,
        content: str,
        user: str,
        pipeline: str,
        packet_type: str = "input",
        session_id: str | None = None,
        entities: Sequence[str] | None = None,
        tags: Sequence[str] | None = None,
    ) -> str:
        """Write a memory packet with entities and tags. Returns CID string."""
    def memory_recall(self, agent_pid: str, cid_str: str) -> str:
        """Recall a packet by CID string. Returns text content."""
    # Oldest first, at most `limit` packets; there is no offset.
    # Takes no agent, so no grant guards it: it reads any namespace.
    def search_namespace(self, namespace: str, limit: int = 50) -> list[Packet]:
        """Search packets in a namespace. Returns list of dicts."""
    # Oldest first, at most `limit` packets; there is no offset.
    # Takes no agent, so no grant guards it: it reads any namespace.
    def search_session(self, session_id: str, limit: int = 50) -> list[Packet]:
        """Search packets in a session. Returns list of dicts."""
    # Any agent, any unsealed packet: the tier becomes Hot.
    def memory_promote(self, agent_pid: str, cid_str: str) -> None:
        """Promote a packet to higher tier (e.g. Warm → Hot)."""
    # Any agent, any unsealed packet: the tier becomes Cold.
    def memory_demote(self, agent_pid: str, cid_str: str) -> None:
        """Demote a packet to lower tier (e.g. Hot → Cold)."""
    # Seals the packet for good only when it lies in the agent's own namespace;
    # for any other CID, one not stored included, it seals nothing and answers
    # None all the same. CID text that does not parse raises RuntimeError
    # ("Failed to parse multihash", "Unrecognized CID version", ...), and so
    # does an unknown pid ("Denied").
    def memory_seal(self, agent_pid: str, cid_str: str) -> None:
        """Seal a packet (make immutable)."""
    # Guards only memory_recall and try_read; searches and retrieval read any
    # namespace.
    def grant_read(self, owner_pid: str, namespace: str, grantee_pid: str) -> None:
        """Grant read access on a namespace to another agent."""
    # The namespace is read as grant_read reads it: "ns:a/" or "ns:a/." takes
    # back a grant on "ns:a", and a ".." segment raises RuntimeError.
    def revoke_access(self, owner_pid: str, namespace: str, grantee_pid: str) -> None:
        """Revoke access on a namespace from another agent."""

    # Kernel administration
    def kernel_stats(self) -> KernelStats:
        """Kernel statistics: packets, agents, sessions, audit entries, namespaces."""
    def list_namespaces(self) -> list[NamespaceInfo]:
        """List all namespaces with packet counts and owning agents."""
    def namespace_info(self, namespace: str) -> NamespaceInfo | None:
        """Get info about a specific namespace."""
    # Each session's "packet_count" counts its writes, not its packets.
    def list_sessions(self) -> list[SessionInfo]:
        """List all sessions with metadata."""
    def list_agents(self) -> list[AgentSummary]:
        """List all registered agents with full metadata."""
    def agent_detail(self, pid: str) -> AgentDetail | None:
        """Get detailed info about a specific agent."""
    def suspend_agent(self, agent_pid: str) -> None:
        """Suspend an agent by PID."""
    def resume_agent(self, agent_pid: str) -> None:
        """Resume a suspended agent."""
    # Closes the agent's sessions, which its "active_sessions" still counts.
    def terminate_agent(self, agent_pid: str, reason: str = "terminated by user") -> None:
        """Terminate an agent."""
    # The newest `limit` entries, oldest first.
    def audit_tail(self, limit: int = 50) -> list[AuditEntry]:
        """Get the last N audit log entries."""
    # Newest first.
    def audit_by_agent(self, agent_pid: str, limit: int = 50) -> list[AgentAuditEntry]:
        """Get audit entries for a specific agent."""
    # Unhealthy once the audit log passes 90,000 entries, which it never drops
    # below again.
    def kernel_health(self) -> KernelHealth:
        """Kernel health report: memory pressure, warnings, diagnostics."""
    # Counts, agents, sessions, namespaces and the audit tail: no packet text,
    # folders, governance or knowledge graph, and no call reads it back. Its
    # "stats" are kernel_stats' counts and "sealed_packets", the packets sealed.
    def kernel_export(self, audit_tail_limit: int = 100) -> str:
        """Export full kernel state as JSON string."""

    # Governance
    # Each rule's keys, a missing key or None taking the default:
    #   "effect": "allow", "deny" or "require_approval"; default "allow"
    #   "action_pattern": default "", which matches only an empty action
    #   "resource_pattern": default any resource
    #   "roles": a sequence of str; default any role (a rule with roles never
    #       matches a call without a role)
    #   "priority": an int in the signed 32-bit range; default 0
    # Any other key is ignored.
    def add_policy(self, id: str, name: str, rules: Sequence[dict[str, Any]]) -> None:
        """Add a policy with rules. Each rule is a dict with keys:"""
    def remove_policy(self, id: str) -> None: ...
    def policy_count(self) -> int: ...
    # Rules: deny "*.delete" on "ehr:*" (priority 100), require approval for
    # "ehr.update_*" (90), allow "ehr.read_*" for roles doctor and nurse (80).
    def add_hipaa_policy(self) -> None: ...
    def add_financial_policy(self) -> None: ...
    # Rules are tried policy by policy in the order added, by priority (highest
    # first) within each; the first that matches decides, and none gives allow. A
    # pattern is "*", "prefix*", "*suffix" or an exact text, compared byte for
    # byte, case included; roles are compared whole.
    def evaluate_policy(self, action: str, resource: str, role: str | None = None) -> PolicyDecision:
        """Evaluate policy for an action. Returns dict with allowed, effect, reason, matched_rule, requires_approval."""
    # Denies when the agent's "calls" budget has nothing left (it is never spent).
    # A pid that some token names as subject needs a valid token whose patterns
    # cover the action and resource; for any other pid, an unknown one included,
    # the policies decide as in evaluate_policy.
    def authorize_tool(
        self, agent_pid: str, action: str, resource: str, role: str | None = None
    ) -> PolicyDecision:
        """Authorize a tool call — checks budgets + capabilities + policies."""
    # Kept under the text "{agent_pid}:{resource}": pairs that join to the same
    # text share one budget ("pid", "000001:calls" is pid:000001's "calls").
    def create_budget(self, agent_pid: str, resource: str, limit: float) -> None: ...
    # True for a budget never created. A negative amount gives back, past the
    # limit too; False, spending nothing, when the total would pass the limit
    # or would not be finite.
    def consume_budget(self, agent_pid: str, resource: str, amount: float) -> bool: ...
    # What is left, never below 0.0; the largest float (1.7976931348623157e+308)
    # for a budget never created.
    def check_budget(self, agent_pid: str, resource: str) -> float: ...
    # The issuer is not checked.
    def issue_capability(
        self,
        issuer: str,
        subject: str,
        actions: Sequence[str],
        resources: Sequence[str],
        ttl_hours: int = 24,
    ) -> Capability: ...
    # Drops only the actions equal to one in remove_actions ("*" stays "*"); the
    # new token keeps its parent's resources and expiry.
    def delegate_capability(
        self, parent_token_id: str, new_subject: str, remove_actions: Sequence[str] = ...
    ) -> DelegatedCapability: ...
    # Revokes every token delegated from it too, at any depth; an unknown id is
    # ignored.
    def revoke_capability(self, token_id: str) -> None: ...
    # None for an unknown token id.
    def verify_capability(self, token_id: str) -> bool | None: ...
    def capability_count(self) -> int: ...
    def record_action(
        self,
        intent: str,
        action: str,
        target: str,
        agent_pid: str,
        outcome: str,
        evidence: Sequence[str] = ...,
        confidence: float | None = None,
        regulations: Sequence[str] = ...,
    ) -> ActionReceipt: ...
    def list_actions(self, agent_pid: str | None = None) -> list[ActionRecord]: ...
    def action_count(self) -> int: ...
    def log_interaction(
        self,
        agent_pid: str,
        itype: str,
        target: str,
        operation: str,
        status: str,
        duration_ms: int,
        tokens: int | None = None,
        cost_usd: float | None = None,
    ) -> InteractionReceipt: ...
    def list_interactions(self, agent_pid: str | None = None) -> list[InteractionRecord]: ...
    def interaction_count(self) -> int: ...
    def set_compliance(
        self,
        regulations: Sequence[str],
        data_classification: str | None = None,
        retention_days: int = 365,
        requires_human_review: bool = False,
    ) -> None: ...

    # Folders
    def create_agent_folder(self, agent_pid: str, folder_name: str, description: str) -> None:
        """Create a storage folder for an agent. Like `mkdir /agent:{pid}/{name}`."""
    def create_tool_folder(self, tool_name: str, folder_name: str, description: str) -> None:
        """Create a storage folder for a tool. Like `mkdir /tool:{name}/{folder}`."""
    # The value is kept as compact JSON with object keys sorted; a text that is
    # not JSON is kept as a JSON string ("hello" reads back as '"hello"'), and
    # so is one holding a number too large for a double ('[1e400]' as
    # '"[1e400]"'). Other JSON changes too: a number too near 0 for a double
    # reads back as 0.0 or -0.0, an integer above 2**64 - 1 or below -2**63 as
    # a double, -0 as 0; of duplicate keys the last is kept. A value nested 128
    # levels or deeper is kept as a JSON string, without an error.
    def folder_put(self, namespace: str, key: str, value: str) -> None:
        """Write a key-value pair to a folder. Auto-creates folder if needed."""
    def folder_get(self, namespace: str, key: str) -> str | None:
        """Read a value from a folder by key. Returns JSON string or None."""
    def folder_delete(self, namespace: str, key: str) -> None:
        """Delete a key from a folder."""
    def folder_keys(self, namespace: str, prefix: str | None = None) -> list[str]:
        """List all keys in a folder. Optional prefix filter."""
    def delete_folder(self, namespace: str) -> None:
        """Delete an entire folder and all its data."""
    def list_folders(self) -> list[FolderInfo]:
        """List all folders. Returns list of dicts with namespace, owner, description, entry_count."""
    def engine_stats(self) -> EngineStats:
        """Engine store statistics: folder count, tool count, policy count."""

    # Runs
    def agent(self, name: str, instructions: str) -> Agent: ...
    def pipeline(self, name: str) -> Pipeline: ...

    # Knowledge graph and retrieval
    # Stores each of a packet's tags on each of its entities: a packet of N
    # entities and N tags costs N*N (8,000 of each: 1.5 GB).
    def knowledge_ingest(self, namespace: str) -> None:
        """Ingest all packets from a namespace into the knowledge graph."""
    def knowledge_add_entity(
        self, entity_id: str, entity_type: str | None = None, tags: Sequence[str] | None = None
    ) -> None:
        """Add an entity to the knowledge graph."""
    # The first parameter is named `from`, a keyword of Python: pass it by
    # position (the others may still be passed by keyword).
    def knowledge_add_edge(self, from_: str, /, to: str, relation: str, weight: float) -> None:
        """Add a relationship edge to the knowledge graph."""
    # Entities are matched by exact id, case included; keywords in any case
    # (final "ς" and "σ" as one letter), but never a tag that has a capital
    # letter. Each hit also carries
    # "packet_cids": the packets it was found through, each once.
    def knowledge_query(
        self,
        entities: Sequence[str] | None = None,
        keywords: Sequence[str] | None = None,
        limit: int = 20,
    ) -> list[KnowledgeHit]:
        """Query the knowledge graph. Returns list of {id, score, channels}."""
    def knowledge_entity_count(self) -> int:
        """Get entity count in knowledge graph."""
    def knowledge_entity_ids(self) -> list[str]:
        """Get all entity IDs in knowledge graph."""
    def knowledge_neighbors(self, entity_id: str) -> list[str]:
        """Get neighbors of an entity in the knowledge graph."""
    # Takes no agent, so no grant guards it: its facts come from any namespace.
    # max_facts bounds the graph's hits, not the facts: each hit brings every
    # packet it was found through. Only token_budget bounds the facts.
    def rag_retrieve(
        self,
        entities: Sequence[str] | None = None,
        keywords: Sequence[str] | None = None,
        token_budget: int = 4096,
        max_facts: int = 20,
    ) -> RagRetrieval:
        """Retrieve grounded context from kernel memory for LLM prompt injection."""
    def knowledge_ingest_full(self, agent_pid: str, namespace: str) -> IngestReport:
        """Ingest namespace into the binding engine's knowledge graph."""
    # max_facts bounds the graph's hits, not the facts: each hit brings every
    # packet it was found through. Only token_budget bounds the facts.
    def knowledge_retrieve(
        self,
        entities: Sequence[str] | None = None,
        keywords: Sequence[str] | None = None,
        token_budget: int = 4096,
        max_facts: int = 20,
    ) -> KnowledgeRetrieval:
        """Retrieve knowledge using RAG pipeline."""
    def knowledge_compile(
        self,
        agent_pid: str,
        insight: str,
        source_cids: Sequence[str],
        entities: Sequence[str],
        confidence: float = 0.9,
        reasoning_steps: int = 1,
    ) -> CompiledKnowledge:
        """Compile knowledge — cache expensive reasoning for reuse."""
    # Compares the namespace with the last ingest, whatever namespace that
    # read: one lacking three or more of its entities, an empty or unknown one
    # included, reports has_contradictions True ("0 contradictions").
    def knowledge_contradictions(self, agent_pid: str, namespace: str) -> ContradictionReport:
        """Check for contradictions in the knowledge graph."""

    # Grounding, claims and judgment
    def load_grounding_table(self, path: str) -> None:
        """Load a grounding table from a JSON file."""
    def load_grounding_json(self, json_str: str) -> None:
        """Load a grounding table from a JSON string."""
    # The entry named the lower-cased term, else the first entry (names in
    # alphabetical order) whose name the term contains or is contained in; the
    # category is matched exactly. Final "ς" and "σ" are one letter here.
    def lookup_code(self, category: str, term: str) -> GroundingCode | None:
        """Lookup a code from the grounding table. Returns {code, desc, system} or None."""
    # Of each claim only "support", "quote", "item", "category" and "code"
    # (with "code_desc") count. "support" is "explicit" or "implied" (any
    # case, white space around ignored): any other or none rejects the claim,
    # and "implied" needs review. An explicit claim is rejected when its
    # "quote" is missing or not in source_text (compared lower-cased, final
    # "ς" and "σ" as one letter; the quote is trimmed of white space, then
    # stripped of the double quotes at its ends, and not trimmed again, so
    # '"has fever "' is not in "Patient has fever"), needs review
    # without a code ("code", else the loaded table's entry for "item" under
    # "category", by default "conditions"), and is confirmed otherwise.
    def verify_claims(
        self, claims_dicts: Sequence[dict[str, str]], source_text: str, source_cid: str
    ) -> ClaimVerification:
        """Verify a list of claims against source text."""
    def judgment(self, profile: str = "default") -> Judgment:
        """Compute advanced 8-dimension judgment score."""
    # Claims are verified as in verify_claims: one without "support" is
    # rejected, and an explicit one needs its "quote" in source_text.
    def judgment_with_claims(
        self,
        claims_dicts: Sequence[dict[str, str]],
        source_text: str,
        source_cid: str,
        profile: str = "default",
    ) -> ClaimJudgment:
        """Compute judgment with claim verification results."""

    # Perception, logic and cognition
    # Entities are found only in capitalised words of three bytes or more
    # (with the capitalised words after them) and in words of four bytes or
    # more holding ":"; "suspected influenza" gives none.
    def perceive_observe(
        self,
        agent_pid: str,
        content: str,
        user: str,
        pipeline: str,
        session_id: str | None = None,
        extract_claims: bool = False,
    ) -> Observation:
        """Observe raw input: write to kernel, extract entities, verify claims, score quality."""
    # Takes no agent, so no grant guards it: it reads any namespace.
    def perceive_context(
        self, namespace: str, session_id: str | None = None, limit: int = 20
    ) -> PerceivedContext:
        """Perceive current context: retrieve relevant memories + judge kernel state."""
    # The count of steps is under the key "step_count".
    def logic_plan(self, agent_pid: str, goal: str, steps: Sequence[str]) -> Plan:
        """Create a plan with steps. Returns dict with: goal, plan_cid, steps (count), progress."""
    def logic_reason(
        self,
        agent_pid: str,
        query: str,
        thought: str,
        action: str | None = None,
        result: str | None = None,
        evidence_cids: Sequence[str] | None = None,
    ) -> str:
        """Record a reasoning step. Returns the CID of the step."""
    def logic_reflect(self, agent_pid: str) -> Reflection:
        """Reflect on reasoning quality. Returns dict with: quality_score, grade, weaknesses, suggestions."""
    def cognitive_cycle(
        self,
        agent_pid: str,
        input: str,
        user: str,
        pipeline: str,
        session_id: str | None = None,
        goal: str = "process input",
        steps: Sequence[str] | None = None,
    ) -> CycleResult:
        """Run one full cognitive cycle: perceive → retrieve → reason → reflect → act."""
    # The binding engine's totals, whatever pid and namespace are given.
    def cognitive_report(self, agent_pid: str, namespace: str) -> CognitiveReport:
        """Get cognitive report for the binding engine."""
    def cognitive_phase(self) -> _CognitivePhase:
        """Get the binding engine's cognitive phase."""
    def cognitive_cycle_count(self) -> int:
        """Get the binding engine's cycle count."""

# Made by Korvane.agent; the class cannot be called.
@final
class Agent:
    def comply(self, frameworks: Sequence[str]) -> Self: ...
    # Raises RuntimeError, registering nothing, for a name whose namespace the
    # kernel refuses, as register_agent does.
    def pid(self) -> str:
        """Get or register this agent's PID in the shared kernel."""
    # The agent is registered once, at its first run or pid() call; each
    # Korvane.agent call makes a new one. Raises RuntimeError before any
    # request is sent, storing and logging nothing, for a suspended or
    # terminated agent (the text its memory_write raises) and, without an
    # endpoint, for a provider name outside the known ones ("unknown provider
    # '...' and no endpoint: nothing was sent; ..."). An answer the kernel
    # refuses to store (the agent suspended while its LLM call waited) makes
    # the result's ok False.
    def run(self, input: str, user: str) -> PipelineResult: ...

# Made by Korvane.pipeline; the class cannot be called.
@final
class Pipeline:
    def agent(self, name: str, instructions: str) -> Self: ...
    def route(self, route: str) -> Self: ...
    def hipaa(self) -> Self: ...
    def soc2(self) -> Self: ...
    def gdpr(self) -> Self: ...
    # Registers each actor as a new agent on every run. Without an endpoint,
    # a provider name outside the known ones raises RuntimeError as
    # Agent.run does, before any actor is registered.
    def run(self, input: str, user: str) -> PipelineResult: ...

# Returned by the runs; the class cannot be called. Its display (str and
# repr) reads "N/N events verified · zero-fake: ✅" for every run: it counts
# the audit log's entries, all recorded by the kernel, and checks nothing of
# the answer; what failed is in ok, errors and warnings.
@final
class PipelineResult:
    @property
    def text(self) -> str: ...
    # At most 80: no call sets what authorization coverage counts.
    @property
    def trust(self) -> int: ...
    @property
    def trust_grade(self) -> _TrustGrade: ...
    @property
    def ok(self) -> bool: ...
    @property
    def duration_ms(self) -> int: ...
    @property
    def actors(self) -> int: ...
    @property
    def steps(self) -> int: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def errors(self) -> list[str]: ...
    @property
    def event_count(self) -> int: ...
    @property
    def span_count(self) -> int: ...
    @property
    def trace_id(self) -> str: ...
    def to_json(self) -> str: ...
    # A span for each entry of the kernel's audit log (at most 100,000).
    def to_otel(self) -> str: ...
    # Every step reads "Agent 'actor_N' processed input" with "authorization":
    # "all allowed", whatever happened; actors are named actor_0, actor_1, ...
    def to_llm(self) -> str: ...
    # Counts the audit log's entries, every one recorded by the kernel:
    # "trust_percentage" is always 100.0 and "llm_unverified" 0.
    def provenance(self) -> str: ...
    # Always True: every event counted is the kernel's own audit entry. It
    # checks nothing of the answer; a run whose LLM calls failed reads True.
    def is_verified(self) -> bool: ...
