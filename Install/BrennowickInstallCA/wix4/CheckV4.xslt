<?xml version="1.0" encoding="utf-8"?>
<!--
  Checks an include against the rules of the v4 schema
  (http://wixtoolset.org/schemas/v4/wxs, WiX 4, 5 and 6) as its documentation
  states them, for the elements the library's include uses. No WiX 4
  compiler runs here: this is the check there is. Prints one line per
  violation, nothing for an include that keeps the rules:

  - the root is Include, every element is in the v4 namespace, and the
    include's own elements are ones a Package may hold (Binary, DirectoryRef,
    Property, CustomAction, InstallExecuteSequence);
  - each element has only attributes the schema gives it (BinaryKey, Win64
    and the other WiX 3 names are not among them), its required ones, and
    values from their lists (Execute, Return, Root, Type, Bitness, yes/no);
  - Custom has its condition in Condition and no text, exactly one of
    Sequence, After, Before and OnExit, a whole number as Sequence, and names
    a CustomAction of the include; CustomAction/@BinaryRef names a Binary of
    the include; a DLL action has BinaryRef and DllEntry, a property-setting
    one Property and Value;
  - Directory stands under DirectoryRef or Directory; RegistrySearch under
    Property.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:v4="http://wixtoolset.org/schemas/v4/wxs">
  <xsl:output method="text" encoding="utf-8" />

  <xsl:variable name="v4">http://wixtoolset.org/schemas/v4/wxs</xsl:variable>
  <xsl:key name="custom-action" match="v4:CustomAction" use="@Id" />
  <xsl:key name="binary" match="v4:Binary" use="@Id" />

  <!-- The attributes each element may have, between blanks. -->
  <xsl:template name="allowed">
    <xsl:param name="element" />
    <xsl:choose>
      <xsl:when test="$element = 'Include'"> </xsl:when>
      <xsl:when test="$element = 'Binary'"> Id SourceFile SuppressModularization </xsl:when>
      <xsl:when test="$element = 'DirectoryRef'"> Id DiskId FileSource </xsl:when>
      <xsl:when test="$element = 'Directory'"> Id Name ShortName DiskId FileSource ComponentGuidGenerationSeed </xsl:when>
      <xsl:when test="$element = 'Property'"> Id Value Secure Hidden Admin SuppressModularization </xsl:when>
      <xsl:when test="$element = 'RegistrySearch'"> Id Root Key Name Type Bitness </xsl:when>
      <xsl:when test="$element = 'CustomAction'"> Id BinaryRef DllEntry Execute Impersonate Return Property Value HideTarget PatchUninstall SuppressModularization TerminalServerAware </xsl:when>
      <xsl:when test="$element = 'InstallExecuteSequence'"> </xsl:when>
      <xsl:when test="$element = 'Custom'"> Action Sequence After Before OnExit Condition Overridable </xsl:when>
      <xsl:otherwise>unknown</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="violation">
    <xsl:param name="text" />
    <xsl:for-each select="ancestor-or-self::*">
      <xsl:value-of select="concat('/', local-name())" />
    </xsl:for-each>
    <xsl:value-of select="concat('[', @Id, @Action, ']: ', $text, '&#10;')" />
  </xsl:template>

  <xsl:template name="one-of">
    <xsl:param name="attribute" />
    <xsl:param name="values" />
    <xsl:if test="$attribute and not(contains(concat(' ', $values, ' '), concat(' ', $attribute, ' ')))">
      <xsl:call-template name="violation">
        <xsl:with-param name="text" select="concat('@', name($attribute), '=&quot;', $attribute, '&quot; is none of ', $values)" />
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="required">
    <xsl:param name="names" />
    <xsl:variable name="name" select="substring-before(concat($names, ' '), ' ')" />
    <xsl:if test="$name != ''">
      <xsl:if test="not(@*[name() = $name])">
        <xsl:call-template name="violation">
          <xsl:with-param name="text" select="concat('lacks @', $name)" />
        </xsl:call-template>
      </xsl:if>
      <xsl:call-template name="required">
        <xsl:with-param name="names" select="substring-after($names, ' ')" />
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:if test="not(/v4:Include)">
      <xsl:value-of select="concat('the root is {', namespace-uri(/*), '}', local-name(/*), ', not {', $v4, '}Include&#10;')" />
    </xsl:if>
    <xsl:apply-templates select="//*" />
  </xsl:template>

  <xsl:template match="*">
    <xsl:variable name="allowed">
      <xsl:call-template name="allowed">
        <xsl:with-param name="element" select="local-name()" />
      </xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="namespace-uri() != $v4">
        <xsl:call-template name="violation">
          <xsl:with-param name="text" select="concat('in the namespace ', namespace-uri(), ', not the v4 one')" />
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$allowed = 'unknown'">
        <xsl:call-template name="violation">
          <xsl:with-param name="text" select="'an element the check does not know'" />
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:for-each select="@*">
          <xsl:variable name="attribute" select="name()" />
          <xsl:if test="not(contains($allowed, concat(' ', $attribute, ' ')))">
            <xsl:for-each select="..">
              <xsl:call-template name="violation">
                <xsl:with-param name="text" select="concat('has @', $attribute, ', which the v4 schema does not give it')" />
              </xsl:call-template>
            </xsl:for-each>
          </xsl:if>
        </xsl:for-each>
        <xsl:apply-templates select="." mode="rules" />
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Top-level elements: what a Package may hold. -->
  <xsl:template match="v4:Include/*" mode="rules" priority="2">
    <xsl:if test="not(self::v4:Binary or self::v4:DirectoryRef or self::v4:Property or self::v4:CustomAction or self::v4:InstallExecuteSequence)">
      <xsl:call-template name="violation">
        <xsl:with-param name="text" select="'not an element a Package holds'" />
      </xsl:call-template>
    </xsl:if>
    <xsl:apply-templates select="." mode="element-rules" />
  </xsl:template>
  <xsl:template match="*" mode="rules">
    <xsl:apply-templates select="." mode="element-rules" />
  </xsl:template>

  <xsl:template match="v4:Binary" mode="element-rules">
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Id SourceFile'" /></xsl:call-template>
  </xsl:template>

  <xsl:template match="v4:DirectoryRef" mode="element-rules">
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Id'" /></xsl:call-template>
  </xsl:template>

  <xsl:template match="v4:Directory" mode="element-rules">
    <xsl:if test="not(parent::v4:DirectoryRef or parent::v4:Directory)">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="'not under DirectoryRef or Directory'" /></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="v4:Property" mode="element-rules">
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Id'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Secure" /><xsl:with-param name="values" select="'yes no'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Hidden" /><xsl:with-param name="values" select="'yes no'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Admin" /><xsl:with-param name="values" select="'yes no'" /></xsl:call-template>
  </xsl:template>

  <xsl:template match="v4:RegistrySearch" mode="element-rules">
    <xsl:if test="not(parent::v4:Property)">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="'not under Property'" /></xsl:call-template>
    </xsl:if>
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Root Key Type'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Root" /><xsl:with-param name="values" select="'HKCR HKCU HKLM HKU'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Type" /><xsl:with-param name="values" select="'directory file raw'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Bitness" /><xsl:with-param name="values" select="'default always32 always64'" /></xsl:call-template>
  </xsl:template>

  <xsl:template match="v4:CustomAction" mode="element-rules">
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Id'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Execute" /><xsl:with-param name="values" select="'immediate deferred rollback commit oncePerProcess firstSequence secondSequence'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Return" /><xsl:with-param name="values" select="'check ignore asyncWait asyncNoWait'" /></xsl:call-template>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@Impersonate" /><xsl:with-param name="values" select="'yes no'" /></xsl:call-template>
    <xsl:choose>
      <xsl:when test="@BinaryRef or @DllEntry">
        <xsl:call-template name="required"><xsl:with-param name="names" select="'BinaryRef DllEntry'" /></xsl:call-template>
        <xsl:if test="@BinaryRef and not(key('binary', @BinaryRef))">
          <xsl:call-template name="violation"><xsl:with-param name="text" select="concat('@BinaryRef names no Binary of the include: ', @BinaryRef)" /></xsl:call-template>
        </xsl:if>
        <xsl:if test="@Property or @Value">
          <xsl:call-template name="violation"><xsl:with-param name="text" select="'a DLL action with Property or Value'" /></xsl:call-template>
        </xsl:if>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="required"><xsl:with-param name="names" select="'Property Value'" /></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="v4:Custom" mode="element-rules">
    <xsl:if test="not(parent::v4:InstallExecuteSequence)">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="'not under InstallExecuteSequence'" /></xsl:call-template>
    </xsl:if>
    <xsl:call-template name="required"><xsl:with-param name="names" select="'Action'" /></xsl:call-template>
    <xsl:if test="normalize-space(.) != ''">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="concat('has text (a WiX 3 condition): ', normalize-space(.))" /></xsl:call-template>
    </xsl:if>
    <xsl:if test="count(@Sequence | @After | @Before | @OnExit) != 1">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="'needs exactly one of Sequence, After, Before, OnExit'" /></xsl:call-template>
    </xsl:if>
    <xsl:if test="@Sequence and (string(number(@Sequence)) = 'NaN' or contains(@Sequence, '.') or number(@Sequence) &lt; 0)">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="concat('@Sequence is not a whole number: ', @Sequence)" /></xsl:call-template>
    </xsl:if>
    <xsl:call-template name="one-of"><xsl:with-param name="attribute" select="@OnExit" /><xsl:with-param name="values" select="'success cancel error suspend'" /></xsl:call-template>
    <xsl:if test="not(key('custom-action', @Action))">
      <xsl:call-template name="violation"><xsl:with-param name="text" select="concat('@Action names no CustomAction of the include: ', @Action)" /></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="*" mode="element-rules" />
</xsl:stylesheet>
