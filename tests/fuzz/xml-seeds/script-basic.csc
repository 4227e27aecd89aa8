<!--CSC=1a2b3c4d-->
<TessaryScript>
 <If Exists="bin\old.dll">
  <Delete File="bin\old.dll"/>
 </If>
 <Registry Key="Software\Vantrel\Studio" Name="Plugins" Value="1"/>
 <Run Program="regsvr32.exe" Arguments="-s core.dll" Wait="60000"/>
</TessaryScript>
